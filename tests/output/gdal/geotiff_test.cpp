// The GeoTIFF writer on grids the end-to-end runs cannot reach cheaply:
// rows spread over several blocks of memory (the grid matrix's chunks of
// grids over 2 GB), read back bit for bit with GDAL's own tool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/run_parameters.h"
#include "output/gdal/coordinate_system.h"
#include "output/gdal/geotiff.h"
#include "digits/real_form.h"

namespace {

std::string temporary_folder() {
  char name[] = "/tmp/randgrid_geotiff_XXXXXX";
  return ::mkdtemp(name) != nullptr ? name : "";
}

std::vector<double> raw_cells(const std::string& folder) {
  const std::string command = "gdal_translate -q -of ENVI '" + folder + "/g.tif' '" + folder + "/g.raw'";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<double> cells;
  if (std::FILE* raw = std::fopen((folder + "/g.raw").c_str(), "rb")) {
    double v = 0;
    while (std::fread(&v, sizeof v, 1, raw) == 1) cells.push_back(v);
    std::fclose(raw);
  }
  return cells;
}

TEST(GeoTiffWriter, RowsInSeveralBlocksAreOneRaster) {
  const std::string folder = temporary_folder();
  ASSERT_FALSE(folder.empty());
  const int32_t nrows = 9;
  const int32_t ncols = 5;
  // Three blocks of 4, 3 and 2 rows (each with its column 0), apart in
  // memory and in no particular order, as the row table sees them.
  std::vector<std::vector<double>> blocks = {std::vector<double>(2 * (ncols + 1)), std::vector<double>(4 * (ncols + 1)),
                                             std::vector<double>(3 * (ncols + 1))};
  std::vector<double*> rows(nrows + 1, nullptr);
  for (int32_t r = 1; r <= nrows; ++r) {
    std::vector<double>& block = r <= 4 ? blocks[1] : (r <= 7 ? blocks[2] : blocks[0]);
    const int32_t first = r <= 4 ? 1 : (r <= 7 ? 5 : 8);
    rows[r] = block.data() + static_cast<std::size_t>(r - first) * (ncols + 1);
  }
  std::vector<double> expected;
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      rows[r][c] = (r == 6 && c == 2) ? NAN : std::sqrt(r * 100.0 + c) / 3.0;
      expected.push_back(std::isfinite(rows[r][c]) ? real_form_value(rows[r][c]) : -77.0);
    }
  }
  run_parameters p;
  p.ncols = ncols;
  p.nrows = nrows;
  p.cs = 2.0;
  p.nodata_value = -77.0;
  std::string reason;
  grid_file file;
  ASSERT_TRUE(write_geotiff(file, folder + "/g.tif", p, rows.data(), nullptr, 2, reason)) << reason;
  ASSERT_TRUE(close_grid_file(file));
  EXPECT_EQ(raw_cells(folder), expected);
  std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(GeoTiffWriter, ProjectionFileBesideTheGrid) {
  const struct {
    const char* grid;
    const char* projection;
  } table[] = {
      {"f.asc", "f.prj"},       {"f", "f.prj"},           {"d.v1/f", "d.v1/f.prj"},
      {"d/.f", "d/.f.prj"},     {"a.b.asc", "a.b.prj"},   {"/x/f.prj", "/x/f.prj"},
  };
  for (const auto& k : table) EXPECT_EQ(projection_file_path(k.grid), k.projection) << k.grid;
}

}  // namespace
