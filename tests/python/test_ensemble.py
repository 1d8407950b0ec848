"""randgrid.plan() and randgrid.ensemble(): fields drawn from one set of words, each the field of its seed."""

import threading

import numpy as np
import pytest

import randgrid

WORDS = dict(units="map", model="exponential", threads=1)


def test_a_plans_field_is_the_field_of_its_seed():
    plan = randgrid.plan(60, 40, 2, 0.5, 12, 6, angle=30, **WORDS)
    for seed in (7, -7, 0):
        assert np.array_equal(plan.field(seed), randgrid.field(60, 40, 2, 0.5, 12, 6, angle=30, seed=seed, **WORDS))
    with pytest.raises(TypeError, match="a plan takes no seed"):
        randgrid.plan(60, 40, 2, 0.5, 12, 6, seed=1)
    with pytest.raises(ValueError, match="seed must lie in"):
        plan.field(2**40)


def test_realization_i_is_the_field_of_seed_s_plus_i_minus_1():
    stack = randgrid.ensemble(50, 30, 0, 1, 8, 8, realizations=4, seed=-10, synthesis="embedding", **WORDS)
    assert stack.shape == (4, 30, 50)
    for i in range(4):
        alone = randgrid.field(50, 30, 0, 1, 8, 8, seed=10 + i, synthesis="embedding", **WORDS)
        assert np.array_equal(stack[i], alone)
    # Without a seed the clock chooses the first, and the rest follow it.
    drawn = randgrid.ensemble(20, 10, 0, 1, 5, 5, realizations=2, xarray=True, **WORDS)
    seed = drawn.attrs["seed"]
    assert np.array_equal(drawn.values[1], randgrid.field(20, 10, 0, 1, 5, 5, seed=seed + 1, **WORDS))
    for words, kind, text in [
        (dict(realizations=0), ValueError, "realizations must be an int of 1 or more"),
        (dict(realizations=2, seed=2**31), ValueError, "would pass the last seed"),
    ]:
        with pytest.raises(kind, match=text):
            randgrid.ensemble(20, 10, 0, 1, 5, 5, **words)
    with pytest.raises(TypeError, match="field\\(\\) makes no files"):
        randgrid.field(20, 10, 0, 1, 5, 5, realizations=3)


def test_xarray_gives_the_cells_centres():
    xr = pytest.importorskip("xarray")
    a = randgrid.ensemble(20, 10, 2, 0.5, 30, 30, realizations=3, seed=1, xarray=True, xll=500000, yll=4100000,
                          cs=10, **WORDS)
    assert isinstance(a, xr.DataArray)
    assert a.dims == ("realization", "y", "x")
    assert list(a["realization"].values) == [1, 2, 3]
    assert a["x"].values[0] == 500005 and a["x"].values[-1] == 500195
    assert a["y"].values[0] == 4100095 and a["y"].values[-1] == 4100005  # the northern row first
    assert np.array_equal(a.values[2], randgrid.field(20, 10, 2, 0.5, 30, 30, seed=3, xll=500000, yll=4100000,
                                                      cs=10, **WORDS))


def test_xarray_carries_the_coordinate_system_as_rioxarray_reads_it():
    pytest.importorskip("rioxarray")
    a = randgrid.ensemble(20, 10, 2, 0.5, 30, 30, realizations=2, seed=1, xarray=True, crs="EPSG:32633",
                          xll=500000, yll=4100000, cs=10, **WORDS)
    assert a.rio.crs.to_epsg() == 32633
    assert tuple(a.rio.transform())[:6] == (10, 0, 500000, 0, -10, 4100100)
    assert a.rio.bounds() == (500000, 4100000, 500200, 4100100)
    with pytest.raises(ValueError, match='crs "EPSG:999999" is unknown'):
        randgrid.ensemble(20, 10, 2, 0.5, 30, 30, realizations=1, seed=1, xarray=True, crs="EPSG:999999")
    with pytest.warns(RuntimeWarning, match="crs= is used by xarray=True only"):
        randgrid.ensemble(20, 10, 2, 0.5, 30, 30, realizations=1, seed=1, crs="EPSG:32633")


def test_plans_in_two_threads_draw_what_they_draw_alone():
    plans = [randgrid.plan(300, 200, 0, 1, 20, 20, **WORDS),
             randgrid.plan(300, 200, 0, 1, 20, 20, synthesis="embedding", **WORDS)]
    alone = [p.field(s) for p, s in zip(plans, (1, 2))]
    together = {}

    def draw(k):
        together[k] = plans[k].field(k + 1)
    threads = [threading.Thread(target=draw, args=(k,)) for k in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in (0, 1):
        assert np.array_equal(together[k], alone[k])
