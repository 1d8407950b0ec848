// The stack of realizations read back through GDAL, as other programs read
// it: the classic raster view (one band a realization) for the values and
// the georeference, and GDAL's multidimensional view for NetCDF's
// dimensions, coordinates and attributes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gdal.h>
#include <ogr_srs_api.h>

#include "cli/run_parameters.h"
#include "digits/real_form.h"
#include "output/gdal/coordinate_system.h"
#include "output/files/grid_file.h"
#include "output/gdal/realization_stack.h"

namespace {

// GDAL's reading functions, from the library the writer loads.
#define STACK_TEST_FUNCTIONS(X)                                                                                   \
  X(GDALAllRegister) X(GDALOpenEx) X(GDALClose) X(GDALGetRasterCount) X(GDALGetRasterXSize) X(GDALGetRasterYSize) \
  X(GDALGetRasterBand) X(GDALRasterIO) X(GDALGetGeoTransform) X(GDALGetRasterNoDataValue) X(GDALGetSpatialRef)   \
  X(OSRIsSame) X(GDALDatasetGetRootGroup) X(GDALGroupRelease) X(GDALGroupOpenMDArray) X(GDALMDArrayRelease)       \
  X(GDALMDArrayGetDimensions) X(GDALReleaseDimensions) X(GDALDimensionGetName) X(GDALMDArrayRead)                 \
  X(GDALExtendedDataTypeCreate) X(GDALExtendedDataTypeRelease) X(GDALMDArrayGetAttribute) X(GDALGroupGetAttribute) \
  X(GDALAttributeReadAsString) X(GDALAttributeRelease) X(GDALMDArrayGetNoDataValueAsDouble)

// Holds one pointer per function named in STACK_TEST_FUNCTIONS, each typed from GDAL's own
// declaration through decltype and null until it is looked up. loaded is set only after every
// lookup has succeeded.
struct reader {
#define STACK_TEST_MEMBER(name) decltype(&::name) name = nullptr;
  STACK_TEST_FUNCTIONS(STACK_TEST_MEMBER)
#undef STACK_TEST_MEMBER
  bool loaded = false;
};

const reader& gdal() {
  // The function-local static makes the loading and the lookups run once, on first use. A failed
  // dlopen or any missing symbol returns the table with loaded still false, and SetUp then stops
  // the test. GDALAllRegister runs before loaded is set, so the drivers are registered before any
  // GDALOpenEx.
  static const reader table = [] {
    reader r;
    void* library = ::dlopen(RANDGRID_GDAL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return r;
#define STACK_TEST_LOOKUP(name)                                                     \
  r.name = reinterpret_cast<decltype(r.name)>(::dlsym(library, #name));            \
  if (r.name == nullptr) return r;
    STACK_TEST_FUNCTIONS(STACK_TEST_LOOKUP)
#undef STACK_TEST_LOOKUP
    r.GDALAllRegister();
    r.loaded = true;
    return r;
  }();
  return table;
}

// Reads the whole file in binary, so SameInputsSameBytes compares every byte.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rows of one realization as the grid matrix holds them: rows
// 1..nrows, each with its unused column 0.
struct test_grid {
  std::vector<std::vector<double>> cells;
  // rows[r] points into cells[r], which is never resized after construction, so the pointers stay
  // valid. rows[0] stays null, matching the 1-based row table the writers take.
  std::vector<double*> rows;
  test_grid(int32_t nrows, int32_t ncols, int32_t realization) : cells(nrows + 1), rows(nrows + 1, nullptr) {
    for (int32_t r = 1; r <= nrows; ++r) {
      cells[r].resize(ncols + 1);
      rows[r] = cells[r].data();
      for (int32_t c = 1; c <= ncols; ++c) {
        // The value depends on the realization, so a band written in the wrong place shows up. For
        // realization 1, cell (1, 1) gives sqrt(1008) / 3 - 10, about 0.583.
        cells[r][c] = std::sqrt(r * 1000.0 + c * 7.0 + realization) / 3.0 - 10.0 * realization;
      }
    }
    // Cells with no number a GIS can use, in realization 2.
    if (realization == 2 && nrows >= 2 && ncols >= 3) {
      // NaN and minus infinity are not finite, so stored() expects the no-data value in these two
      // cells of band 2.
      cells[2][3] = std::numeric_limits<double>::quiet_NaN();
      cells[1][1] = -std::numeric_limits<double>::infinity();
    }
  }
  // What the file holds for cell (r, c): the number its text reads back as.
  double stored(int32_t r, int32_t c, double nodata) const {
    // The file holds the value rounded to its real form rather than the exact double, so the
    // expected value is rounded the same way.
    const double v = real_form_value(cells[r][c]);
    return std::isfinite(v) ? v : nodata;
  }
};

class RealizationStack : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test writes into its own fresh folder, and every check reads through GDAL, so the test
    // stops if the functions could not be loaded.
    char pattern[] = "/tmp/randgrid_stack_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    ASSERT_TRUE(gdal().loaded) << "GDAL's reading functions cannot be had";
  }
  void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

  // An nrows by ncols grid with its lower-left corner at (xll, yll) and square cells of side cs;
  // the no-data value is -9999 unless a test changes it.
  static run_parameters grid(int32_t nrows, int32_t ncols, double xll, double yll, double cs) {
    run_parameters p;
    p.nrows = nrows;
    p.ncols = ncols;
    p.xll = xll;
    p.yll = yll;
    p.cs = cs;
    p.nodata_value = -9999.0;
    return p;
  }

  // Writes count realizations of p to path and puts the file in place.
  static void write_stack(const std::string& path, const run_parameters& p, int32_t count,
                          const coordinate_system* crs, int threads) {
    realization_stack stack;
    grid_file file;
    std::string reason;
    // The calls must come in this order: open, then write_stack_realization for 1..count in turn,
    // then finish, then place_grid_files.
    ASSERT_TRUE(open_realization_stack(stack, file, path, p, count, crs, threads, reason)) << reason;
    for (int32_t i = 1; i <= count; ++i) {
      const test_grid g(p.nrows, p.ncols, i);
      // A second copy, built the same way, lets the test check that writing left the caller's
      // cells unchanged. memcmp is used so that the NaN cell compares equal to itself.
      const test_grid untouched(p.nrows, p.ncols, i);
      ASSERT_TRUE(write_stack_realization(stack, i, g.rows.data(), threads, reason)) << reason;
      for (int32_t r = 1; r <= p.nrows; ++r) {
        for (int32_t c = 1; c <= p.ncols; ++c) {
          ASSERT_EQ(std::memcmp(&g.cells[r][c], &untouched.cells[r][c], sizeof(double)), 0) << "grid changed";
        }
      }
    }
    ASSERT_TRUE(finish_realization_stack(stack, file, reason)) << reason;
    // The finished file reaches path only through place_grid_files, as grid files do.
    ASSERT_TRUE(place_grid_files({&file}));
  }

  // Every band's cells, the no-data value and the georeference as GDAL's
  // raster view reads them.
  static void expect_raster(const std::string& path, const run_parameters& p, int32_t count,
                            const coordinate_system* crs, bool exact_transform) {
    const reader& g = gdal();
    // Opened in the classic raster view, where each realization is one band.
    GDALDatasetH dataset = g.GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    ASSERT_NE(dataset, nullptr) << path;
    EXPECT_EQ(g.GDALGetRasterCount(dataset), count);
    EXPECT_EQ(g.GDALGetRasterXSize(dataset), p.ncols);
    EXPECT_EQ(g.GDALGetRasterYSize(dataset), p.nrows);
    double transform[6] = {};
    EXPECT_EQ(g.GDALGetGeoTransform(dataset, transform), CE_None);
    // GDAL's geotransform starts at the top-left corner and has a negative row step. For grid(9,
    // 5, 1000.5, -250.25, 2.0) the top y is -250.25 + 9 * 2 = -232.25, and the step is -2.
    const double expected[6] = {p.xll, p.cs, 0.0, p.yll + p.nrows * p.cs, 0.0, -p.cs};
    for (int k = 0; k < 6; ++k) {
      // NetCDF holds the cells' centres, from which GDAL works the
      // corner out again.
      if (exact_transform) {
        EXPECT_EQ(transform[k], expected[k]) << k;
      } else {
        EXPECT_NEAR(transform[k], expected[k], 1e-9 * (std::fabs(expected[k]) + 1.0)) << k;
      }
    }
    // With no coordinate system given, the file must carry none. Otherwise OSRIsSame compares what
    // GDAL reads with the reference that was written.
    OGRSpatialReferenceH read_srs = g.GDALGetSpatialRef(dataset);
    if (crs == nullptr) {
      EXPECT_EQ(read_srs, nullptr);
    } else {
      ASSERT_NE(read_srs, nullptr);
      EXPECT_TRUE(g.OSRIsSame(read_srs, static_cast<OGRSpatialReferenceH>(crs->srs.get())));
    }
    std::vector<double> values(static_cast<std::size_t>(p.nrows) * p.ncols);
    // The loop stops at the number of bands GDAL reports, so a short file fails the count check
    // above instead of reading a band that does not exist.
    for (int32_t i = 1; i <= count && i <= g.GDALGetRasterCount(dataset); ++i) {
      GDALRasterBandH band = g.GDALGetRasterBand(dataset, i);
      int has_nodata = 0;
      EXPECT_EQ(g.GDALGetRasterNoDataValue(band, &has_nodata), p.nodata_value);
      EXPECT_TRUE(has_nodata);
      // Reads the whole band as doubles, row after row from the top, so cell (r, c) sits at (r -
      // 1) * ncols + (c - 1).
      ASSERT_EQ(g.GDALRasterIO(band, GF_Read, 0, 0, p.ncols, p.nrows, values.data(), p.ncols, p.nrows, GDT_Float64,
                               0, 0),
                CE_None);
      // Rebuilding realization i gives exactly what was written into band i, because test_grid
      // depends only on its size and its realization.
      const test_grid written(p.nrows, p.ncols, i);
      int mismatches = 0;
      for (int32_t r = 1; r <= p.nrows; ++r) {
        for (int32_t c = 1; c <= p.ncols; ++c) {
          const double got = values[static_cast<std::size_t>(r - 1) * p.ncols + (c - 1)];
          // Every mismatch is counted, but only the first five are reported; the total is checked
          // after the loop.
          if (got != written.stored(r, c, p.nodata_value) && mismatches++ < 5) {
            ADD_FAILURE() << "band " << i << " cell (" << r << ", " << c << "): " << got << " for "
                          << written.stored(r, c, p.nodata_value);
          }
        }
      }
      EXPECT_EQ(mismatches, 0) << "band " << i;
    }
    g.GDALClose(dataset);
  }

  std::string folder;
};

TEST(StackFormat, TheExtensionChoosesTheFormat) {
  const struct {
    const char* path;
    bool taken;
    stack_format format;
  } table[] = {
      {"e.nc", true, stack_format::netcdf},       {"d/E.NC", true, stack_format::netcdf},
      {"e.tif", true, stack_format::geotiff},     {"d.v2/e.TIFF", true, stack_format::geotiff},
      {"e.Tiff", true, stack_format::geotiff},    {"e.txt", false, stack_format::netcdf},
      {"e", false, stack_format::netcdf},         {"d.nc/e", false, stack_format::netcdf},
      {"d/.nc", false, stack_format::netcdf},     {"e.nc.gz", false, stack_format::netcdf},
      {"e.tif ", false, stack_format::netcdf},    {"e.", false, stack_format::netcdf},
  };
  for (const auto& k : table) {
    // Starts from the format the path should not give, so an accepted path proves that
    // stack_format_of set it.
    stack_format format = k.format == stack_format::netcdf ? stack_format::geotiff : stack_format::netcdf;
    std::string reason;
    EXPECT_EQ(stack_format_of(k.path, format, reason), k.taken) << k.path;
    if (k.taken) {
      EXPECT_EQ(format, k.format) << k.path;
    } else {
      // The table shows that the extension is matched without regard to case, only on the last
      // component and its last extension. A trailing space, ".gz", a bare "e." and a name that is
      // only ".nc" are all refused.
      EXPECT_EQ(reason, "the extension must be .nc (NetCDF) or .tif/.tiff (GeoTIFF)") << k.path;
    }
  }
}

TEST_F(RealizationStack, BothFormatsReadBackWithTheirGeoreference) {
  const struct {
    const char* name;
    const char* crs;  // nullptr: none
    run_parameters p;
  } table[] = {
      {"plain", nullptr, grid(9, 5, 1000.5, -250.25, 2.0)},
      {"utm", "EPSG:32631", grid(9, 5, 500000.0, 5700000.0, 25.0)},
      // Latitude before longitude in EPSG's order: the files put easting first.
      {"lonlat", "EPSG:4326", grid(7, 6, 5.0, 50.0, 0.125)},
      // Three rows or columns of tiles for GeoTIFF, the last one short.
      {"tall", nullptr, grid(1030, 3, 0.0, 0.0, 1.0)},
      {"wide", nullptr, grid(3, 1030, 0.0, 0.0, 1.0)},
  };
  for (const auto& k : table) {
    coordinate_system crs;
    if (k.crs != nullptr) {
      std::string reason;
      bool gdal_missing = false;
      ASSERT_TRUE(read_coordinate_system(k.crs, crs, reason, gdal_missing)) << reason;
    }
    const coordinate_system* given = k.crs != nullptr ? &crs : nullptr;
    for (const char* extension : {".nc", ".tif"}) {
      SCOPED_TRACE(std::string(k.name) + extension);
      const std::string path = folder + "/" + k.name + extension;
      // Each case is written as NetCDF and as GeoTIFF, with three realizations and two threads.
      write_stack(path, k.p, 3, given, 2);
      expect_raster(path, k.p, 3, given, std::string(extension) == ".tif");
    }
  }
}

// Past stack_chunk_bytes a realization is chunked in bands of rows; each
// write covers whole chunks, the last band short.
TEST_F(RealizationStack, NetcdfChunksOfRowsHoldTheirRows) {
  const run_parameters p = grid(1030, 2100, 0.0, 0.0, 10.0);
  // One realization of 1030 by 2100 cells takes 1030 * 2100 * 8 = 17,304,000 bytes, which must be
  // more than stack_chunk_bytes for chunks to be used.
  ASSERT_GT(int64_t{p.nrows} * p.ncols * 8, stack_chunk_bytes);
  const std::string path = folder + "/wide.nc";
  write_stack(path, p, 2, nullptr, 2);
  expect_raster(path, p, 2, nullptr, false);
}

TEST_F(RealizationStack, NetcdfDimensionsCoordinatesAndAttributes) {
  const run_parameters p = grid(4, 3, 100.0, 200.0, 10.0);
  coordinate_system crs;
  std::string reason;
  bool gdal_missing = false;
  ASSERT_TRUE(read_coordinate_system("EPSG:32631", crs, reason, gdal_missing)) << reason;
  const std::string path = folder + "/s.nc";
  write_stack(path, p, 2, &crs, 1);

  const reader& g = gdal();
  GDALDatasetH dataset =
      g.GDALOpenEx(path.c_str(), GDAL_OF_MULTIDIM_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  ASSERT_NE(dataset, nullptr);
  GDALGroupH root = g.GDALDatasetGetRootGroup(dataset);
  // Returns the attribute's text, or "(none)" when the attribute or its text is missing, and
  // releases the handle.
  const auto text_of = [&](GDALAttributeH attribute) {
    std::string text = attribute != nullptr && g.GDALAttributeReadAsString(attribute) != nullptr
                           ? g.GDALAttributeReadAsString(attribute)
                           : "(none)";
    if (attribute != nullptr) g.GDALAttributeRelease(attribute);
    return text;
  };
  EXPECT_EQ(text_of(g.GDALGroupGetAttribute(root, "Conventions")), "CF-1.8");

  GDALMDArrayH field = g.GDALGroupOpenMDArray(root, "field", nullptr);
  ASSERT_NE(field, nullptr);
  size_t dimension_count = 0;
  GDALDimensionH* dimensions = g.GDALMDArrayGetDimensions(field, &dimension_count);
  std::vector<std::string> names;
  for (size_t d = 0; d < dimension_count; ++d) names.emplace_back(g.GDALDimensionGetName(dimensions[d]));
  g.GDALReleaseDimensions(dimensions, dimension_count);
  // The realization is the slowest-varying dimension, then y, then x.
  EXPECT_EQ(names, (std::vector<std::string>{"realization", "y", "x"}));
  int has_fill = 0;
  EXPECT_EQ(g.GDALMDArrayGetNoDataValueAsDouble(field, &has_fill), p.nodata_value);
  EXPECT_TRUE(has_fill);
  // The grid mapping GDAL wrote, found through field's grid_mapping.
  const std::string mapping = text_of(g.GDALMDArrayGetAttribute(field, "grid_mapping"));
  g.GDALMDArrayRelease(field);
  GDALMDArrayH mapping_variable = g.GDALGroupOpenMDArray(root, mapping.c_str(), nullptr);
  ASSERT_NE(mapping_variable, nullptr) << mapping;
  EXPECT_EQ(text_of(g.GDALMDArrayGetAttribute(mapping_variable, "grid_mapping_name")), "transverse_mercator");
  EXPECT_NE(text_of(g.GDALMDArrayGetAttribute(mapping_variable, "crs_wkt")).find("UTM zone 31N"), std::string::npos);
  EXPECT_NE(text_of(g.GDALMDArrayGetAttribute(mapping_variable, "spatial_ref")).find("UTM zone 31N"),
            std::string::npos);
  g.GDALMDArrayRelease(mapping_variable);

  const auto coordinates = [&](const char* name, std::size_t size) {
    std::vector<double> values(size);
    GDALMDArrayH array = g.GDALGroupOpenMDArray(root, name, nullptr);
    if (array == nullptr) return std::vector<double>{};
    GDALExtendedDataTypeH as_double = g.GDALExtendedDataTypeCreate(GDT_Float64);
    const GUInt64 start = 0;
    EXPECT_TRUE(g.GDALMDArrayRead(array, &start, &size, nullptr, nullptr, as_double, values.data(), nullptr, 0));
    g.GDALExtendedDataTypeRelease(as_double);
    g.GDALMDArrayRelease(array);
    return values;
  };
  EXPECT_EQ(coordinates("realization", 2), (std::vector<double>{1, 2}));
  // Coordinates are cell centres. y starts at 200 + 4 * 10 - 5 = 235 and falls by 10; x starts at
  // 100 + 5 = 105 and rises by 10.
  EXPECT_EQ(coordinates("y", 4), (std::vector<double>{235, 225, 215, 205}));
  EXPECT_EQ(coordinates("x", 3), (std::vector<double>{105, 115, 125}));
  GDALMDArrayH realization = g.GDALGroupOpenMDArray(root, "realization", nullptr);
  EXPECT_EQ(text_of(g.GDALMDArrayGetAttribute(realization, "standard_name")), "realization");
  g.GDALMDArrayRelease(realization);
  GDALMDArrayH x = g.GDALGroupOpenMDArray(root, "x", nullptr);
  EXPECT_EQ(text_of(g.GDALMDArrayGetAttribute(x, "standard_name")), "projection_x_coordinate");
  EXPECT_EQ(text_of(g.GDALMDArrayGetAttribute(x, "units")), "m");
  g.GDALMDArrayRelease(x);
  g.GDALGroupRelease(root);
  g.GDALClose(dataset);
}

// The same inputs give the same bytes: whatever the thread count, the
// locale or the moment.
TEST_F(RealizationStack, SameInputsSameBytes) {
  run_parameters p = grid(600, 40, 10.0, 20.0, 5.0);
  // The 600 by 40 grid is written once with one thread in the C locale and once with three threads
  // in a German locale; the files must be identical.
  p.nodata_value = -3.5;  // a decimal comma would show in its text
  coordinate_system crs;
  std::string reason;
  bool gdal_missing = false;
  ASSERT_TRUE(read_coordinate_system("EPSG:32631", crs, reason, gdal_missing)) << reason;
  for (const char* extension : {".nc", ".tif"}) {
    SCOPED_TRACE(extension);
    const std::string first = folder + "/first" + extension;
    const std::string second = folder + "/second" + extension;
    write_stack(first, p, 3, &crs, 1);
    ::sleep(1);  // a time stamp would differ
    {
      // The German locale uses a decimal comma, so any number formatted through the locale would
      // change the bytes.
      ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale: run scripts/install-deps";
      // The destructor restores the "C" locale when the block ends, however write_stack returned.
      struct restore_c_locale {
        ~restore_c_locale() { std::setlocale(LC_ALL, "C"); }
      } restore;
      write_stack(second, p, 3, &crs, 3);
    }
    const std::string bytes = file_bytes(first);
    EXPECT_GT(bytes.size(), 1000u);
    // EXPECT_TRUE on == is used so that a mismatch does not print both files' bytes.
    EXPECT_TRUE(bytes == file_bytes(second));
  }
}

// A failure leaves no file behind: neither under the name nor under a
// temporary name.
TEST_F(RealizationStack, FailuresLeaveNothing) {
  const run_parameters p = grid(3, 4, 0.0, 0.0, 1.0);
  std::ofstream(folder + "/plain") << "a file";
  // ls -A lists hidden names too, so a temporary file left behind under a dot name would change
  // the listing.
  const auto entries = [&] {
    std::string listing;
    const std::string command = "ls -A '" + folder + "'";
    if (std::FILE* list = ::popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, list) != nullptr) listing += line;
      ::pclose(list);
    }
    return listing;
  };
  const std::string before = entries();
  ASSERT_EQ(before, "plain\n");
  enum class step { open, out_of_order, missing_realization };
  const struct {
    const char* name;
    step fails_at;
    const char* reason;
  } table[] = {
      {"plain/s.nc", step::open, "Not a directory"},
      {"plain/s.tif", step::open, "Not a directory"},
      {"s.txt", step::open, "the extension must be .nc (NetCDF) or .tif/.tiff (GeoTIFF)"},
      {"s.nc", step::out_of_order, "realization 2 came where 1 was due"},
      {"s.tif", step::missing_realization, "only 1 of 2 realizations were written"},
      {"s.nc", step::missing_realization, "only 1 of 2 realizations were written"},
  };
  for (const auto& k : table) {
    SCOPED_TRACE(k.name);
    realization_stack stack;
    grid_file file;
    std::string reason;
    const test_grid g(p.nrows, p.ncols, 1);
    // With a count of 2: out_of_order writes realization 2 first, missing_realization writes only
    // realization 1 and then finishes, and the open cases fail on a file used as a folder or on a
    // refused extension.
    bool done = open_realization_stack(stack, file, folder + "/" + k.name, p, 2, nullptr, 1, reason);
    if (k.fails_at != step::open) {
      ASSERT_TRUE(done) << reason;
      done = write_stack_realization(stack, k.fails_at == step::out_of_order ? 2 : 1, g.rows.data(), 1, reason);
      if (k.fails_at == step::missing_realization) {
        ASSERT_TRUE(done) << reason;
        done = finish_realization_stack(stack, file, reason);
      }
    }
    EXPECT_FALSE(done);
    EXPECT_EQ(reason, k.reason);
    // The listing must still be just "plain": a failure at any step removes what the writer made.
    EXPECT_EQ(entries(), before);
  }
}

// Another run writing the same name clears away the temporary files no
// writer holds: an open stack's is held all along (for NetCDF by HDF5's own
// lock while HDF5 has the file).
TEST_F(RealizationStack, AnotherWriterOfTheNameLeavesAnOpenStackAlone) {
  const run_parameters p = grid(4, 3, 0.0, 0.0, 1.0);
  for (const char* extension : {".nc", ".tif"}) {
    SCOPED_TRACE(extension);
    const std::string path = folder + "/s" + extension;
    realization_stack stack;
    grid_file file;
    std::string reason;
    ASSERT_TRUE(open_realization_stack(stack, file, path, p, 1, nullptr, 1, reason)) << reason;
    {
      // Another writer opens and discards the same name while the stack is open. Its clearing of
      // temporary files must pass over the stack's own temporary file, so the stack still finishes
      // and reads back.
      grid_file other;
      ASSERT_TRUE(open_grid_file(other, path));
      discard_grid_file(other);
    }
    const test_grid g(p.nrows, p.ncols, 1);
    ASSERT_TRUE(write_stack_realization(stack, 1, g.rows.data(), 1, reason)) << reason;
    ASSERT_TRUE(finish_realization_stack(stack, file, reason)) << reason;
    ASSERT_TRUE(place_grid_files({&file}));
    expect_raster(path, p, 1, nullptr, std::string(extension) == ".tif");
  }
}

// GDAL's own failures while the file is written (here the file size
// limit, where a disk would fill) are the run's: the writer says so and
// removes its temporary file.
TEST_F(RealizationStack, FailingWritesLeaveNothing) {
  const run_parameters p = grid(700, 700, 0.0, 0.0, 1.0);
  for (const char* extension : {".nc", ".tif"}) {
    SCOPED_TRACE(extension);
    const std::string path = folder + "/s" + extension;
    // The file size limit and the ignored SIGXFSZ apply only in the forked child, so the test
    // process keeps its own limits.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Past 64 KiB every write fails with EFBIG.
      std::signal(SIGXFSZ, SIG_IGN);
      // 1 << 16 is 65,536 bytes, far below one realization of 700 * 700 * 8 = 3,920,000 bytes, so
      // some write has to fail.
      const rlimit limit{1 << 16, 1 << 16};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      realization_stack stack;
      grid_file file;
      std::string reason;
      bool done = open_realization_stack(stack, file, path, p, 3, nullptr, 1, reason);
      for (int32_t i = 1; done && i <= 3; ++i) {
        const test_grid g(p.nrows, p.ncols, i);
        done = write_stack_realization(stack, i, g.rows.data(), 1, reason);
      }
      if (done) done = finish_realization_stack(stack, file, reason);
      ::_exit(done ? 2 : (reason.empty() ? 3 : 0));
    }
    int status = 0;
    // The child reports through its exit status: 0 means it failed with a reason, as expected.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: written in spite of the limit; 3: no reason";
    // test -z on the ls -A output requires the folder to be empty: neither the name nor any
    // temporary file may remain.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + folder + "')\"").c_str()), 0) << "a file was left";
  }
}

}  // namespace
