"""randgrid.variogram() and randgrid.fit_variogram() against randgrid-variogram on the same points."""

import csv
import os
import subprocess

import numpy as np
import pytest

import randgrid

PROGRAM = os.environ["RANDGRID_PROGRAM"]
VARIOGRAM_PROGRAM = os.environ["RANDGRID_VARIOGRAM_PROGRAM"]


@pytest.fixture
def points(tmp_path):
    """900 cells of a 30 x 30 exponential field with a nugget, as points and as a CSV file."""
    grid = tmp_path / "f.txt"
    subprocess.run([PROGRAM, str(grid), "30", "30", "500000", "4100000", "10", "-9999", "5", "1", "80", "80",
                    "init_value=7", "model=nugget:0.1,exponential:0.9", "units=map"], check=True, capture_output=True)
    lines = grid.read_bytes().split(b"\r\n")
    cells = np.array(b" ".join(lines[6:]).split(), dtype=float).reshape(30, 30)
    rows, cols = np.mgrid[0:30, 0:30]
    x = 500000 + (cols + 0.5) * 10
    y = 4100000 + (30 - rows - 0.5) * 10
    path = tmp_path / "p.csv"
    with open(path, "w") as f:
        f.write("x,y,value\n")
        for a, b, v in zip(x.ravel(), y.ravel(), cells.ravel()):
            f.write(f"{a!r},{b!r},{v!r}\n")
    return x.ravel(), y.ravel(), cells.ravel(), path


def test_the_empirical_variogram_is_the_programs(points, tmp_path):
    x, y, v, path = points
    subprocess.run([VARIOGRAM_PROGRAM, str(path), "model=exponential", "crossvalidation=0",
                    f"table={tmp_path / 't.csv'}"], check=True, capture_output=True)
    rows = list(csv.DictReader(open(tmp_path / "t.csv")))
    ours = randgrid.variogram(x, y, v)
    assert list(ours["pairs"]) == [int(r["pairs"]) for r in rows]
    assert list(ours["lag"]) == [float(r["lag"]) for r in rows]
    assert list(ours["gamma"]) == [float(r["gamma"]) for r in rows]
    narrow = randgrid.variogram(x, y, v, cutoff=100, width=10)
    assert narrow["cutoff"] == 100 and narrow["width"] == 10 and len(narrow["lag"]) == 10


def test_the_fit_gives_the_programs_words_and_a_field(points):
    x, y, v, path = points
    models = ["exponential", "spherical", "gaussian"]
    done = subprocess.run([VARIOGRAM_PROGRAM, str(path), "model=" + ",".join(models)], check=True,
                          capture_output=True, text=True)
    fit = randgrid.fit_variogram(x, y, v, models=models)
    assert fit["line"] == done.stdout.splitlines()[-1]
    assert fit["chosen"] in models
    assert len(fit["candidates"]) == 3
    assert len(fit["cross_validation"]["prediction"]) == 900
    words = fit["words"]
    assert words["units"] == "map" and words["corr_x"] == words["corr_y"] > 0
    k = randgrid.field(30, 30, xll=500000, yll=4100000, cs=10, seed=1, **words)
    assert k.shape == (30, 30) and np.isfinite(k).all()


def test_a_model_without_a_range_warns_and_bad_points_raise(points):
    x, y, v, _ = points
    with pytest.warns(RuntimeWarning, match="model matern cannot be fitted"):
        fit = randgrid.fit_variogram(x, y, v, models=["matern", "exponential"], crossvalidation=False)
    assert fit["chosen"] == "exponential"
    cases = [
        ((x[:2], y[:2], v[:2]), {}, "2 points, a variogram needs 3 or more"),
        ((x, y[:5], v), {}, "one length"),
        ((x, y, np.ones_like(v)), {}, "every value is the same"),
        ((x, y, v - 10), {"cm_log": True}, "each must be above 0"),
        ((x, y, v), {"models": ["circular"]}, 'model "circular" is unknown'),
        ((x, y, v), {"kriging": "universal"}, 'kriging "universal" is unknown'),
    ]
    for args, words, text in cases:
        with pytest.raises(ValueError, match=text):
            randgrid.fit_variogram(*args, **words)


def test_anisotropy_gives_the_programs_words_with_an_angle_and_the_lag_cells(points):
    x, y, v, path = points
    done = subprocess.run([VARIOGRAM_PROGRAM, str(path), "model=exponential", "anisotropy=1", "crossvalidation=0"],
                          check=True, capture_output=True, text=True)
    fit = randgrid.fit_variogram(x, y, v, models=["exponential"], anisotropy=True, crossvalidation=False)
    assert fit["line"] == done.stdout.splitlines()[-1]
    words = fit["words"]
    assert -90 < words["angle"] <= 90 and words["corr_x"] >= words["corr_y"] > 0
    assert {"range_y", "angle"} <= set(fit["candidates"][0])
    k = randgrid.field(30, 30, xll=500000, yll=4100000, cs=10, seed=1, **words)
    assert k.shape == (30, 30) and np.isfinite(k).all()
    # The lag cells hold every pair within the cutoff, each once.
    cells = randgrid.variogram(x, y, v, anisotropy=True)
    inside = np.hypot(x[:, None] - x[None, :], y[:, None] - y[None, :]) <= cells["cutoff"]
    assert cells["map_pairs"].sum() == (inside.sum() - len(x)) // 2
    assert (cells["map_y"] >= 0).all()
    assert cells["lag_error"] == 0
