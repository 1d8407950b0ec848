"""The Python face against the program: the same words give the same numbers and files."""
import filecmp
import glob
import os
import re
import signal
import subprocess
import sys
import threading
import time
import warnings
from pathlib import Path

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


# Words the library reads as C strings: a NUL would end the word there
# ("victim.txt\0.new" would name victim.txt).
NUL_CASES = [
    ("path", lambda d: randgrid.write(d / "victim.txt\0.new", 3, 2, 0, 0, 1, -9999, 0, 1, 1, 1, seed=1)),
    ("esri", lambda d: randgrid.write(d / "g.asc", 3, 2, 0, 0, 1, -9999, 0, 1, 1, 1, seed=1,
                                      esri=str(d / "victim.txt") + "\0.new")),
    ("data", lambda d: randgrid.field(3, 2, 0, 1, 1, 1, seed=1, data=str(d / "victim.txt") + "\0.csv")),
    ("crs", lambda d: randgrid.write(d / "g.asc", 3, 2, 0, 0, 1, -9999, 0, 1, 1, 1, seed=1,
                                     tif=str(d / "t.tif"), crs="EPSG:4326\0junk")),
    ("model", lambda d: randgrid.field(3, 2, 0, 1, 1, 1, seed=1, model="gaussian\0x")),
    ("ncols", lambda d: randgrid.field("3\0 7", 2, 0, 1, 1, 1, seed=1)),
    ("path as bytes", lambda d: randgrid.write(os.fsencode(d / "victim.txt") + b"\0.new",
                                               3, 2, 0, 0, 1, -9999, 0, 1, 1, 1, seed=1)),
]


@pytest.mark.parametrize("name,call", NUL_CASES, ids=[c[0] for c in NUL_CASES])
def test_a_null_byte_in_any_word_is_refused_and_no_file_is_touched(tmp_path, name, call):
    (tmp_path / "victim.txt").write_text("keep me\n")
    with pytest.raises(ValueError, match="embedded null byte"):
        call(tmp_path)
    assert sorted(os.listdir(tmp_path)) == ["victim.txt"]
    assert (tmp_path / "victim.txt").read_text() == "keep me\n"


def test_numpy_numbers_are_the_same_numbers(tmp_path):
    plain = randgrid.field(10, 4, 1.5, 0.5, 0.3, 0.2, seed=-7, modes=700, threads=2, nu=1.5, model="matern",
                           angle=30, xll=0, cs=2)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing to warn about either
        numpy_typed = randgrid.field(np.int64(10), np.int32(4), np.float64(1.5), np.float64(0.5),
                                     np.float64(0.3), np.float64(0.2), seed=np.int64(-7), modes=np.int64(700),
                                     threads=np.uint8(2), nu=np.float64(1.5), model="matern",
                                     angle=np.int16(30), xll=np.int64(0), cs=np.float32(2))
    assert np.array_equal(plain, numpy_typed)
    # A NumPy float is the float it holds, to its last bit.
    assert np.array_equal(randgrid.field(5, 3, np.float32(0.1), 1, 1, 1, seed=3),
                          randgrid.field(5, 3, float(np.float32(0.1)), 1, 1, 1, seed=3))
    randgrid.write(tmp_path / "a.asc", 6, 5, 10, 20, 2.5, -9999, 1, 1, 3, 3, seed=4)
    randgrid.write(tmp_path / "b.asc", np.int64(6), np.int64(5), np.int64(10), np.float64(20), np.float64(2.5),
                   np.int64(-9999), np.int8(1), 1, 3, 3, seed=np.int32(4))
    assert filecmp.cmp(tmp_path / "a.asc", tmp_path / "b.asc", shallow=False)


@pytest.mark.parametrize("call,kind,words", [
    (lambda: randgrid.field(3, 2, 0, 1, 1, 1, cm_log="yes"), TypeError, ["cm_log", "True or False"]),
    (lambda: randgrid.field(3, 2, 0, 1, 1, 1, cm_log=2), ValueError, ["cm_log", "True or False"]),
    (lambda: randgrid.field(3, 2, 0, 1, 1, 1, cm_log=0.5), TypeError, ["cm_log", "True or False"]),
    (lambda: randgrid.field(3, 2, 0, 1, 1, 1, return_seed="no"), TypeError, ["return_seed", "True or False"]),
    (lambda: randgrid.field(3, 2, 0, 1, 1, 1, seed=True), TypeError, ["seed", "int"]),
    (lambda: randgrid.field(3, 2, 0, 1, 1, 1, seed=1.5), TypeError, ["seed", "int"]),
    (lambda: randgrid.field(np.True_, 2, 0, 1, 1, 1), TypeError, ["ncols", "bool"]),
    (lambda: randgrid.field(3, 2, 0, 1, 1, 1, nu=[1]), TypeError, ["nu", "number"]),
    (lambda: randgrid.field(3, 2, 0, 1, 1, 1, model=5), TypeError, ["model", "str"]),
    (lambda: randgrid.field(3, 2, 0, 1, 1, 1, colour=None), TypeError, ["colour"]),
], ids=["cm_log str", "cm_log 2", "cm_log float", "return_seed str", "seed bool", "seed float", "ncols numpy bool",
        "nu list", "model int", "unknown keyword, None"])
def test_a_keyword_of_the_wrong_kind_is_named_with_what_it_takes(call, kind, words):
    with pytest.raises(kind) as refused:
        call()
    for word in words:
        assert word in str(refused.value)
    assert "Unable to cast" not in str(refused.value)


def test_flags_take_bools_and_their_ints():
    logs = randgrid.field(4, 3, 0, 1, 1, 1, seed=2, cm_log=True)
    for same in (1, np.int64(1), np.True_):
        assert np.array_equal(randgrid.field(4, 3, 0, 1, 1, 1, seed=2, cm_log=same), logs)
    assert not np.array_equal(randgrid.field(4, 3, 0, 1, 1, 1, seed=2, cm_log=0), logs)
    assert isinstance(randgrid.field(4, 3, 0, 1, 1, 1, return_seed=np.True_), tuple)


@pytest.mark.parametrize("keyword", ["esri", "png", "tif", "crs", "kriged", "kriged_sd"])
def test_field_refuses_the_keywords_of_files(tmp_path, keyword):
    with pytest.raises(TypeError, match=rf"field\(\) makes no files: {keyword}= belongs to write\(\)"):
        randgrid.field(3, 2, 0, 1, 1, 1, seed=1, **{keyword: str(tmp_path / "out")})
    assert os.listdir(tmp_path) == []


def documented_words():
    """The optional words of the manual page, seed for init_value."""
    page = (Path(__file__).parents[2] / "man" / "randgrid.1.in").read_text()
    names = set(re.findall(r'^\.B[IR]? "?([a-z_]+)=', page, flags=re.M))
    names.discard("init_value")
    assert {"esri", "modes", "synthesis", "cm_log", "kriged_sd"} <= names, names
    return names | {"seed"}


FILE_WORDS = {"esri", "png", "tif", "crs", "kriged", "kriged_sd"}


def test_help_shows_every_word():
    assert "return_seed=" in randgrid.field.__doc__ and "nodata_value" in randgrid.write.__doc__
    for name in documented_words():
        assert f"{name}=" in randgrid.write.__doc__, name
        if name not in FILE_WORDS:
            assert f"{name}=" in randgrid.field.__doc__, name


def run_python(code, tmp_path):
    """code in a new interpreter that imports randgrid from where this one does."""
    return subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})


def test_import_without_numpy_says_what_is_needed(tmp_path):
    hide_numpy = """
import sys
class NoNumPy:
    def find_spec(self, name, path=None, target=None):
        if name == "numpy" or name.startswith("numpy."):
            raise ModuleNotFoundError("No module named 'numpy'", name="numpy")
sys.meta_path.insert(0, NoNumPy())
try:
    import randgrid
except ImportError as e:
    print(e)
else:
    print("imported")
"""
    done = run_python(hide_numpy, tmp_path)
    assert done.returncode == 0, done.stderr
    built_for = f"{sys.version_info.major}.{sys.version_info.minor}"
    assert done.stdout.startswith("randgrid needs NumPy"), done.stdout
    for part in ("python3-numpy", built_for, sys.executable):
        assert part in done.stdout, part


def version_of(python):
    """The major.minor version of an interpreter."""
    return subprocess.run([python, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                          capture_output=True, text=True).stdout.strip()


def another_python():
    """An interpreter of another Python version than this one, or None."""
    candidates = sorted(glob.glob("/usr/bin/python3.*") +
                        glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python3")))
    for candidate in candidates:
        if not os.access(candidate, os.X_OK) or candidate.endswith("-config"):
            continue
        version = version_of(candidate)
        if version and version != f"{sys.version_info.major}.{sys.version_info.minor}":
            return candidate
    return None


def test_import_by_another_python_version_says_which_one_it_was_built_for(tmp_path):
    other = another_python()
    if other is None:
        pytest.skip("no interpreter of another Python version here")
    done = subprocess.run([other, "-c", "import randgrid"], cwd=tmp_path, capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(randgrid.__file__)})
    assert done.returncode == 1
    message = done.stderr.strip().splitlines()[-1]
    built_for = f"{sys.version_info.major}.{sys.version_info.minor}"
    assert message.startswith(f"ImportError: randgrid was built for Python {built_for} ("), message
    assert f"not for this Python {version_of(other)} ({other})" in message, message


def write_measured_points(path, count, n):
    """count data at distinct cell centres (offset by 0.05 cells) of an n x n grid of 1-unit cells."""
    rng = np.random.default_rng(7)
    cells = rng.choice(n * n, size=count, replace=False)
    with open(path, "w") as f:
        f.write("x,y,value\n")
        for cell, value in zip(cells, rng.normal(size=count)):
            f.write(f"{cell % n}.55,{cell // n}.55,{value:.4f}\n")


def test_ctrl_c_stops_the_kriged_standard_deviation(tmp_path):
    # 2,000 data on 200 x 200 cells: a triangular solve of 2,000 unknowns for
    # every cell, half a minute or more on one thread, after the grid file is
    # in place. The signal is sent once it is there: the run is then in it.
    write_measured_points(tmp_path / "d.csv", 2000, 200)

    def interrupt():
        while not (tmp_path / "g.asc").exists():
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()
    with pytest.raises(KeyboardInterrupt):
        randgrid.write(tmp_path / "g.asc", 200, 200, 0, 0, 1, -9999, 0, 1, 1, 1, seed=1, threads=1,
                       model="exponential", data=str(tmp_path / "d.csv"), kriged_sd=str(tmp_path / "s.asc"))
    # Stopped, not finished: the copy never appeared, and nothing was left beside it.
    assert sorted(os.listdir(tmp_path)) == ["d.csv", "g.asc"]


def test_a_gdal_that_could_not_load_is_loaded_by_the_next_run(tmp_path):
    # Under a limit on the address space too low for GDAL's libraries the run
    # says so, once; the limit lifted, the next run in the same interpreter
    # loads GDAL. (A process of its own: the limit would hold for the tests.)
    write_measured_points(tmp_path / "d.csv", 20, 10)
    script = """
import os, resource, sys
import randgrid
words = (sys.argv[1] + "/g.asc", 10, 10, 0, 0, 1, -9999, 0, 1, 1, 1)
keywords = dict(seed=1, model="exponential", data=sys.argv[1] + "/d.csv")
with open("/proc/self/status") as f:
    size = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) * 1024
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
resource.setrlimit(resource.RLIMIT_AS, (size + (96 << 20), hard))
try:
    randgrid.write(*words, **keywords)
    print("written")
except OSError as error:
    print(error)
resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
randgrid.write(*words, **keywords)
print("written")
"""
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(randgrid.__file__)})
    assert done.returncode == 0, done.stderr
    refused, written = done.stdout.splitlines()
    prefix = f'cannot read data "{tmp_path}/d.csv": GDAL cannot be loaded: '
    assert refused.startswith(prefix) and "GDAL cannot be loaded" not in refused[len(prefix):], refused
    assert written == "written"
    assert (tmp_path / "g.asc").read_bytes().startswith(b"ncols        10\r\n")
