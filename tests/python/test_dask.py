"""randgrid.dask_ensemble(): chunks computed anywhere, the same as one process computes them."""

import os
import time

import numpy as np
import pytest

import randgrid

WORDS = dict(units="map", model="exponential", threads=1)


def test_the_dask_array_is_the_ensemble():
    pytest.importorskip("dask.array")
    a = randgrid.dask_ensemble(60, 40, 0, 1, 10, 10, realizations=5, seed=-3, chunk=2, **WORDS)
    assert a.shape == (5, 40, 60) and a.chunks[0] == (2, 2, 1)
    expected = randgrid.ensemble(60, 40, 0, 1, 10, 10, realizations=5, seed=3, **WORDS)
    assert np.array_equal(a.compute(), expected)
    # Summaries are ordinary reductions (dask adds the chunks' sums in a tree).
    assert np.allclose(a.mean(axis=0).compute(), expected.mean(axis=0), rtol=1e-14, atol=1e-15)
    assert np.array_equal((a > 0.5).mean(axis=0).compute(), (expected > 0.5).mean(axis=0))
    for words, kind in [(dict(realizations=0), ValueError), (dict(realizations=2, chunk=0), ValueError),
                        (dict(realizations=2, seed=1.5), TypeError), (dict(realizations=3, seed=2**31), ValueError)]:
        with pytest.raises(kind):
            randgrid.dask_ensemble(10, 10, 0, 1, 5, 5, **words)


def test_two_worker_processes_one_killed_midway_give_the_same_array():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            a = randgrid.dask_ensemble(200, 150, 0, 1, 10, 10, realizations=12, seed=5, **WORDS)
            future = client.compute(a)
            # Once a chunk is done somewhere, one worker process dies: dask
            # computes its chunks again elsewhere.
            deadline = time.monotonic() + 60
            while not any(client.has_what().values()) and time.monotonic() < deadline:
                time.sleep(0.02)
            victim = sorted(client.scheduler_info()["workers"])[0]
            with pytest.raises(Exception):
                client.run(os._exit, 1, workers=[victim])
            result = future.result(timeout=120)
    assert np.array_equal(result, randgrid.ensemble(200, 150, 0, 1, 10, 10, realizations=12, seed=5, **WORDS))
