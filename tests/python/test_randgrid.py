"""The Python face against the program: the same words give the same numbers and files."""
import filecmp
import os
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

import randgrid

PROGRAM = os.environ["RANDGRID_PROGRAM"]


def run_program(words, cwd):
    return subprocess.run([PROGRAM, *words], cwd=cwd, capture_output=True, text=True)


def grid_texts(path):
    """The cells' texts, row by row (lines end in CR LF, cells in a tab)."""
    with open(path, newline="") as f:
        lines = f.read().split("\r\n")
    rows = [line.split("\t")[:-1] for line in lines[6:] if line]
    assert rows, path
    return rows


CASES = [
    ("classic", []),
    ("gaussian, turned, map units", ["model=gaussian", "angle=30", "units=map"]),
    ("exponential, logarithms", ["model=exponential", "cm_log=1"]),
    ("matern, one thread", ["model=matern", "nu=1.5", "threads=1"]),
    ("matern, two threads", ["model=matern", "nu=1.5", "threads=2"]),
    ("more modes", ["model=exponential", "modes=2000"]),
    ("embedding, turned", ["synthesis=embedding", "model=exponential", "angle=20", "threads=2"]),
]


def keywords_of(words):
    options = {}
    for word in words:
        name, value = word.split("=", 1)
        if name == "cm_log":
            options[name] = value == "1"
        elif name in ("nu", "angle"):
            options[name] = float(value)
        elif name in ("threads", "modes"):
            options[name] = int(value)
        else:
            options[name] = value
    return options


@pytest.mark.parametrize("name,words", CASES, ids=[c[0] for c in CASES])
def test_the_array_is_the_programs_file(tmp_path, name, words):
    numbers = ["37", "23", "100", "200", "2.5", "-9999", "1.5", "0.7", "0.2", "0.1"]
    done = run_program(["g.asc", *numbers, "init_value=-77", *words], tmp_path)
    assert done.returncode == 0, done.stdout
    array = randgrid.field(37, 23, 1.5, 0.7, 0.2, 0.1, xll=100, yll=200, cs=2.5, seed=-77, **keywords_of(words))
    assert array.shape == (23, 37) and array.dtype == np.float64
    texts = grid_texts(tmp_path / "g.asc")
    assert len(texts) == 23 and all(len(row) == 37 for row in texts)
    for r, row in enumerate(texts):
        # Each value is the double the file's 8 digits are made from.
        assert [float(t) for t in row] == [float(f"{v:.8g}") for v in array[r]], (name, r)


def test_the_array_owns_no_copy_and_the_seed_repeats_the_field():
    array, seed = randgrid.field(8, 6, 0, 1, 0.3, 0.3, return_seed=True)
    again = randgrid.field(8, 6, 0, 1, 0.3, 0.3, seed=seed)
    assert np.array_equal(array, again)
    assert array.base is not None  # held by the capsule of the library's cells


def test_write_makes_the_programs_files_byte_for_byte(tmp_path):
    words = ["60", "40", "500", "1000", "10", "-9999", "2", "0.5", "150", "80"]
    options = ["init_value=5", "model=exponential", "units=map", "angle=15", "esri=e.asc", "png=p.png"]
    mine = tmp_path / "mine"
    theirs = tmp_path / "theirs"
    mine.mkdir()
    theirs.mkdir()
    assert run_program(["g.asc", *words, *options], theirs).returncode == 0
    randgrid.write(mine / "g.asc", 60, 40, 500, 1000, 10, -9999, 2, 0.5, 150, 80, seed=5, model="exponential",
                   units="map", angle=15, esri=str(mine / "e.asc"), png=str(mine / "p.png"))
    for name in ("g.asc", "e.asc", "p.png"):
        assert filecmp.cmp(mine / name, theirs / name, shallow=False), name


def test_conditioned_field_is_the_programs(tmp_path):
    (tmp_path / "d.csv").write_text("x,y,value\n12.5,7.5,3.0\n30.25,18.0,-1.0\n")
    numbers = ["40", "25", "0", "0", "1", "-9999", "0", "1", "8", "5"]
    done = run_program(["g.asc", *numbers, "init_value=3", "model=exponential", "units=map", "data=d.csv"], tmp_path)
    assert done.returncode == 0, done.stdout
    array = randgrid.field(40, 25, 0, 1, 8, 5, seed=3, model="exponential", units="map", data=tmp_path / "d.csv")
    texts = grid_texts(tmp_path / "g.asc")
    assert [[float(t) for t in row] for row in texts] == [[float(f"{v:.8g}") for v in row] for row in array]


# The embedding conditions grids of one row or column, and grids without
# cells, as the program does (an empty grid has no cells to condition: its
# data once ended the process).
@pytest.mark.parametrize("ncols,nrows", [(0, 5), (5, 0), (1, 6), (6, 1)])
def test_conditioned_embedding_of_thin_and_empty_grids(tmp_path, ncols, nrows):
    (tmp_path / "d.csv").write_text("x,y,value\n0.5,3.5,2.0\n12.25,-7.5,1.0\n")
    numbers = [str(ncols), str(nrows), "0", "0", "1", "-9999", "0", "1", "3", "3"]
    words = ["init_value=4", "model=exponential", "units=map", "synthesis=embedding", "data=d.csv"]
    done = run_program(["g.asc", *numbers, *words], tmp_path)
    assert done.returncode == 0, done.stdout
    array = randgrid.field(ncols, nrows, 0, 1, 3, 3, seed=4, model="exponential", units="map", synthesis="embedding",
                           data=tmp_path / "d.csv")
    assert array.shape == (nrows, ncols)
    if ncols and nrows:
        texts = grid_texts(tmp_path / "g.asc")
        assert [[float(t) for t in row] for row in texts] == [[float(f"{v:.8g}") for v in row] for row in array]


def last_line(done):
    return done.stdout.strip().splitlines()[-1]


def test_bad_words_raise_value_error_and_files_os_error_with_the_programs_message(tmp_path):
    done = run_program(["g.asc", "5", "5", "0", "0", "1", "-9999", "0", "1", "1", "1", "model=spherica"], tmp_path)
    with pytest.raises(ValueError) as refused:
        randgrid.field(5, 5, 0, 1, 1, 1, model="spherica")
    assert str(refused.value) == last_line(done)
    missing = tmp_path / "no" / "g.asc"
    done = run_program([str(missing), "5", "5", "0", "0", "1", "-9999", "0", "1", "1", "1"], tmp_path)
    with pytest.raises(OSError) as unwritable:
        randgrid.write(missing, 5, 5, 0, 0, 1, -9999, 0, 1, 1, 1)
    assert str(unwritable.value) == last_line(done)
    with pytest.raises(OSError):
        randgrid.field(5, 5, 0, 1, 1, 1, data=tmp_path / "none.csv")
    with pytest.raises(TypeError):
        randgrid.field(5, 5, 0, 1, 1, 1, colour="red")


# Minutes of work with the direct sum on one thread; seconds of transforms
# of the embedding before its first row.
@pytest.mark.parametrize("words", [{"method": "direct"}, {"synthesis": "embedding", "model": "exponential"}],
                         ids=["direct sum", "embedding"])
def test_ctrl_c_stops_a_long_run_and_leaves_no_file(tmp_path, words):
    def interrupt():
        time.sleep(0.5)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt).start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        randgrid.write(tmp_path / "g.asc", 4000, 4000, 0, 0, 1, -9999, 0, 1, 0.1, 0.1, seed=1, threads=1,
                       esri=str(tmp_path / "e.asc"), **words)
    assert time.monotonic() - started < 60
    assert os.listdir(tmp_path) == []
    # The module works on after the interruption.
    assert randgrid.field(3, 2, 0, 1, 1, 1, seed=1).shape == (2, 3)


def test_help_shows_the_words():
    assert "return_seed" in randgrid.field.__doc__
    assert "nodata_value" in randgrid.write.__doc__
