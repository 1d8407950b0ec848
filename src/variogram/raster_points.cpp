/*
 * Turns the cells of a raster's first band, read one row at a time through the GDAL function
 * table, into measured points at the cell centres, and can also record each point's column and row
 * as a lattice node. Cells that are not finite, or that equal the band's no-data value, are
 * skipped. XYZ and CSV files come back as not_a_raster so the caller reads them as point tables.
 * The open_raster guard closes the dataset on every return.
 */
#include "variogram/raster_points.h"

#include <cmath>
#include <cstring>

#include "cli/printable_path.h"
#include "output/gdal/gdal_failures.h"

namespace {

// Holds a reference to the function table, so that table must outlive the guard.
struct open_raster {
  const gdal_functions& gdal;
  GDALDatasetH handle = nullptr;
  ~open_raster() {
    if (handle != nullptr) gdal.GDALClose(handle);
  }
};

}  // namespace

raster_reading read_raster_points(const gdal_functions& gdal, const std::string& path,
                                  std::vector<measured_point>& points, std::string& reason,
                                  point_lattice* lattice) {
  // Drivers are registered only on the first call, because the function-local static is set once
  // per process.
  static const bool registered = (gdal.GDALAllRegister(), true);
  (void)registered;
  gdal_failures failures(gdal, "cannot read data \"" + printable_path(path) + "\": ");
  open_raster raster{gdal, gdal.GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)};
  if (raster.handle == nullptr) return raster_reading::not_a_raster;
  // A table of x, y and values may open as a raster of its own (GDAL's XYZ
  // driver): such a file is read as points, as data= reads it.
  const char* driver = gdal.GDALGetDriverShortName(gdal.GDALGetDatasetDriver(raster.handle));
  if (std::strcmp(driver, "XYZ") == 0 || std::strcmp(driver, "CSV") == 0) return raster_reading::not_a_raster;
  if (gdal.GDALGetRasterCount(raster.handle) < 1) {
    reason = "the raster has no band";
    return raster_reading::failed;
  }
  double transform[6] = {0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
  if (gdal.GDALGetGeoTransform(raster.handle, transform) != CE_None) {
    reason = "the raster has no georeference";
    return raster_reading::failed;
  }
  // Terms 2 and 4 couple the row with x and the column with y. The centre formula below needs both
  // to be zero.
  if (transform[2] != 0.0 || transform[4] != 0.0) {
    reason = "the raster is rotated or sheared: its cells have no rows along x";
    return raster_reading::failed;
  }
  const int columns = gdal.GDALGetRasterXSize(raster.handle);
  const int rows = gdal.GDALGetRasterYSize(raster.handle);
  GDALRasterBandH band = gdal.GDALGetRasterBand(raster.handle, 1);
  int has_nodata = 0;
  const double nodata = gdal.GDALGetRasterNoDataValue(band, &has_nodata);
  // Reset first, so its column and row vectors hold only this raster's cells. dy keeps the
  // transform's sign.
  if (lattice != nullptr) {
    *lattice = point_lattice{};
    lattice->dx = transform[1];
    lattice->dy = transform[5];
    lattice->columns = columns;
    lattice->rows = rows;
  }
  std::vector<double> line(static_cast<std::size_t>(columns));
  for (int r = 0; r < rows; ++r) {
    // Each row is read as doubles whatever the band's type, and GDAL does the conversion.
    if (gdal.GDALRasterIO(band, GF_Read, 0, r, columns, 1, line.data(), columns, 1, GDT_Float64, 0, 0) != CE_None) {
      reason = failures.first_message("row cannot be read");
      return raster_reading::failed;
    }
    for (int c = 0; c < columns; ++c) {
      const double v = line[static_cast<std::size_t>(c)];
      if (!std::isfinite(v) || (has_nodata != 0 && v == nodata)) continue;
      // Example: with transform {100, 10, 0, 500, 0, -10}, cell c 2, r 0 lies at x 100 + 2.5·10 =
      // 125 and y 500 + 0.5·(-10) = 495.
      points.push_back({transform[0] + (c + 0.5) * transform[1], transform[3] + (r + 0.5) * transform[5], v});
      if (lattice != nullptr) {
        lattice->column.push_back(c);
        lattice->row.push_back(r);
      }
    }
  }
  return raster_reading::read;
}
