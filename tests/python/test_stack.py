"""write(..., realizations=K, stack=): every realization in one NetCDF or multi-band GeoTIFF."""

import numpy as np
import pytest

import randgrid

GRID = dict(ncols=40, nrows=30, xll=500000, yll=4100000, cs=25, nodata_value=-9999, average=2, stand_dev=0.5,
            corr_x=300, corr_y=150)
WORDS = dict(units="map", model="exponential", threads=2)


def write_stack(tmp_path, name, **more):
    path = tmp_path / name
    randgrid.write(tmp_path / "f.txt", **GRID, seed=5, realizations=3, grids=0, stack=path, crs="EPSG:32633",
                   **WORDS, **more)
    return path


def expected():
    """the realizations as their grid files' texts read back, as a stack holds them"""
    a = randgrid.ensemble(40, 30, 2, 0.5, 300, 150, realizations=3, seed=5, xarray=True, xll=500000, yll=4100000,
                          cs=25, **WORDS)
    return a.copy(data=np.vectorize(lambda v: float(f"{v:.8g}"))(a.values))


def test_netcdf_holds_every_realization_on_cf_dimensions(tmp_path):
    xr = pytest.importorskip("xarray")
    pytest.importorskip("rioxarray")
    path = write_stack(tmp_path, "s.nc")
    want = expected()
    with xr.open_dataset(path, decode_coords="all") as ds:
        field = ds["field"]
        assert field.dims == ("realization", "y", "x")
        assert ds.attrs["Conventions"] == "CF-1.8"
        assert list(ds["realization"].values) == [1, 2, 3]
        assert np.array_equal(ds["x"].values, want["x"].values)
        assert np.array_equal(ds["y"].values, want["y"].values)
        assert np.array_equal(field.values, want.values)
        assert field.rio.crs.to_epsg() == 32633


def test_geotiff_has_one_band_per_realization(tmp_path):
    rasterio = pytest.importorskip("rasterio")
    path = write_stack(tmp_path, "s.tif", data=None)
    with rasterio.open(path) as tif:
        assert tif.count == 3
        assert tif.crs.to_epsg() == 32633
        assert tuple(tif.transform)[:6] == (25, 0, 500000, 0, -25, 4100750)
        assert np.array_equal(tif.read(), expected().values)


def test_a_stack_needs_a_known_extension_and_keeps_old_files(tmp_path):
    old = tmp_path / "s.txt"
    old.write_text("old")
    with pytest.raises(ValueError, match='cannot write stack ".*s.zarr": the extension must be .nc'):
        write_stack(tmp_path, "s.zarr")
    with pytest.raises(OSError, match='cannot write stack ".*/file/s.nc"'):
        (tmp_path / "file").write_text("a file, not a folder")
        write_stack(tmp_path, "file/s.nc")
    assert old.read_text() == "old"
