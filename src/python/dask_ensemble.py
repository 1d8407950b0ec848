# randgrid.dask_ensemble(): the realizations of an ensemble as a dask array,
# one chunk per block of realizations, each computed where dask runs it
# (threads, processes or the machines of a cluster) from a plan that process
# makes once and keeps. Run inside the randgrid module at its import.


def _plan_of(words):
    """the plan of these words, made once in this process"""
    made = _plans.get(words)
    if made is None:
        args, keywords = words
        made = plan(*args, **dict(keywords))
        _plans[words] = made
    return made


def _draw_realizations(words, first, block_info=None):
    """the block's realizations: realization i (from 0) is the field of seed first + i"""
    import numpy
    start, stop = block_info[None]["array-location"][0]
    made = _plan_of(words)
    return numpy.stack([made.field(first + i) for i in range(start, stop)])


def dask_ensemble(ncols, nrows, average, stand_dev, corr_x, corr_y, *, realizations, seed=1, chunk=1, xll=0, yll=0,
                  cs=1, **words):
    """dask_ensemble(ncols, nrows, average, stand_dev, corr_x, corr_y, *, realizations, seed=1, chunk=1,
              xll=0, yll=0, cs=1, **words)

The realizations of randgrid.ensemble() as a dask array (realizations, nrows, ncols) of
float64, chunk realizations to a chunk: realization i (1, 2, ...) is the field of seed
s + i - 1 (s the seed's positive form: |seed|, and 1 for 0), whichever worker computes it and
however often, so a lost chunk computed again is the same. Each worker process makes the
plan of the words once and keeps it. Means, spreads and exceedances are ordinary dask
reductions: a.mean(axis=0), a.std(axis=0, ddof=1), (a > t).mean(axis=0)."""
    import dask.array
    import numpy
    if not isinstance(realizations, int) or realizations < 1:
        raise ValueError("realizations must be an int of 1 or more")
    if not isinstance(chunk, int) or chunk < 1:
        raise ValueError("chunk must be an int of 1 or more")
    if not isinstance(seed, int):
        raise TypeError("seed must be an int, not " + type(seed).__name__)
    first = 1 if seed == 0 else abs(seed)
    if first + realizations - 1 > 2 ** 31:
        raise ValueError("realizations=%d from seed %d would pass the last seed, 2147483648" % (realizations, first))
    key = ((ncols, nrows, average, stand_dev, corr_x, corr_y),
           tuple(sorted(dict(xll=xll, yll=yll, cs=cs, **words).items())))
    blocks = tuple(min(chunk, realizations - k) for k in range(0, realizations, chunk))
    return dask.array.map_blocks(_draw_realizations, key, first, dtype=numpy.float64,
                                 chunks=(blocks, (int(nrows),), (int(ncols),)),
                                 meta=numpy.empty((0, 0, 0), dtype=numpy.float64))


_plans = {}
