#include "output/gdal/geotiff.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/printable_path.h"
#include "threads/worker_threads.h"
#include "output/gdal/gdal_failures.h"
#include "output/gdal/gdal_library.h"
#include "output/gdal/gdal_raster_settings.h"
#include "output/files/grid_file.h"
#include "digits/real_form.h"
#include "output/files/unfinished_files.h"

namespace {

// Replaces each cell by the number its text reads back as, or by the
// nodata value; rows are shared out among the threads.
void settle_cells(double** grid, int32_t nrows, int32_t ncols, double nodata, int thread_count) {
  std::atomic<int32_t> next_row{1};
  run_on_worker_threads(static_cast<std::size_t>(thread_count > 0 ? thread_count : 1), [&](std::size_t) {
    for (int32_t r = next_row++; r <= nrows; r = next_row++) {
      double* cells = grid[r];
      for (int32_t c = 1; c <= ncols; ++c) {
        const double v = real_form_value(cells[c]);
        cells[c] = std::isfinite(v) ? v : nodata;
      }
    }
  });
}

// The cells as a GDAL dataset, without copying them: one in-memory band
// over each run of rows that lie evenly spaced in memory (the grid
// matrix's rows are back to back within each of its chunks, and every grid
// of up to 2 GB is one chunk), and a virtual mosaic of those bands when
// there are several.
struct cell_source {
  const gdal_functions& gdal;
  std::vector<GDALDatasetH> parts;  // the in-memory bands, top first
  GDALDatasetH mosaic = nullptr;
  GDALDatasetH dataset() const { return mosaic != nullptr ? mosaic : (parts.empty() ? nullptr : parts.front()); }

  explicit cell_source(const gdal_functions& library) : gdal(library) {}
  cell_source(const cell_source&) = delete;
  cell_source& operator=(const cell_source&) = delete;
  ~cell_source() {
    if (mosaic != nullptr) gdal.GDALClose(mosaic);
    for (GDALDatasetH part : parts) gdal.GDALClose(part);
  }
};

GDALDatasetH wrap_rows(const gdal_functions& gdal, double* first_cell, int32_t ncols, int32_t rows,
                       std::size_t row_stride) {
  GDALDriverH memory = gdal.GDALGetDriverByName("MEM");
  if (memory == nullptr) return nullptr;
  GDALDatasetH part = gdal.GDALCreate(memory, "", ncols, rows, 0, GDT_Float64, nullptr);
  if (part == nullptr) return nullptr;
  char pointer[64];
  char line_offset[64];
  std::snprintf(pointer, sizeof pointer, "DATAPOINTER=%p", static_cast<void*>(first_cell));
  std::snprintf(line_offset, sizeof line_offset, "LINEOFFSET=%zu", row_stride * sizeof(double));
  char* options[] = {pointer, const_cast<char*>("PIXELOFFSET=8"), line_offset, nullptr};
  if (gdal.GDALAddBand(part, GDT_Float64, options) != CE_None) {
    gdal.GDALClose(part);
    return nullptr;
  }
  return part;
}

bool make_cell_source(cell_source& source, double** grid, int32_t ncols, int32_t nrows) {
  const gdal_functions& gdal = source.gdal;
  const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
  std::vector<int32_t> run_starts;
  for (int32_t r = 1; r <= nrows; ++r) {
    if (r == 1 || grid[r] != grid[r - 1] + stride) run_starts.push_back(r);
  }
  run_starts.push_back(nrows + 1);
  for (std::size_t i = 0; i + 1 < run_starts.size(); ++i) {
    const int32_t first = run_starts[i];
    GDALDatasetH part = wrap_rows(gdal, grid[first] + 1, ncols, run_starts[i + 1] - first, stride);
    if (part == nullptr) return false;
    source.parts.push_back(part);
  }
  if (source.parts.size() == 1) return true;

  source.mosaic = gdal.VRTCreate(ncols, nrows);
  if (source.mosaic == nullptr || gdal.GDALAddBand(source.mosaic, GDT_Float64, nullptr) != CE_None) return false;
  auto* band = static_cast<VRTSourcedRasterBandH>(gdal.GDALGetRasterBand(source.mosaic, 1));
  for (std::size_t i = 0; i < source.parts.size(); ++i) {
    const int32_t top = run_starts[i] - 1;
    const int32_t rows = run_starts[i + 1] - run_starts[i];
    if (gdal.VRTAddSimpleSource(band, gdal.GDALGetRasterBand(source.parts[i], 1), 0, 0, ncols, rows, 0, top, ncols,
                                rows, "near", VRT_NODATA_UNSET) != CE_None) {
      return false;
    }
  }
  return true;
}

bool describe_grid(const gdal_functions& gdal, GDALDatasetH dataset, const run_parameters& p,
                   const coordinate_system* crs) {
  double transform[6];
  grid_geotransform(p, transform);
  if (gdal.GDALSetGeoTransform(dataset, transform) != CE_None) return false;
  if (gdal.GDALSetRasterNoDataValue(gdal.GDALGetRasterBand(dataset, 1), p.nodata_value) != CE_None) return false;
  if (gdal.GDALSetMetadataItem(dataset, "AREA_OR_POINT", "Area", nullptr) != CE_None) return false;
  return crs == nullptr || set_geotiff_coordinate_system(gdal, dataset, *crs);
}

}  // namespace

bool geotiff_writer_available(std::string& reason) { return load_gdal(reason) != nullptr; }

bool geotiff_takes_coordinate_system(const coordinate_system& crs, const std::string& definition,
                                     std::string& reason) {
  const gdal_functions* gdal = load_gdal(reason);
  if (gdal == nullptr) return false;
  GDALDriverH tiff = gdal->GDALGetDriverByName("GTiff");
  if (tiff == nullptr) {
    reason = "GDAL has no GTiff driver";
    return false;
  }
  configure_gdal_outputs(*gdal);
  // The keys of one cell in memory: GDAL writes them as the real copy's,
  // and says so when it cannot (a system with no horizontal part, say).
  // Named for this thread: runs in two threads may probe at once.
  const std::string probe_name = "/vsimem/randgrid_coordinate_system_probe_" +
                                 std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".tif";
  const char* const probe = probe_name.c_str();
  gdal_failures failures(*gdal, "crs \"" + printable_path(definition) + "\" has no GeoTIFF form: ");
  GDALDatasetH dataset = gdal->GDALCreate(tiff, probe, 1, 1, 1, GDT_Float64, nullptr);
  if (dataset != nullptr) {
    set_geotiff_coordinate_system(*gdal, dataset, crs);
    gdal->GDALClose(dataset);
  }
  gdal->VSIUnlink(probe);
  if (dataset != nullptr && !failures.any()) return true;
  reason = failures.first_message("GDAL could not write it");
  return false;
}

bool write_geotiff(grid_file& file, const std::string& path, const run_parameters& p, double** grid,
                   const coordinate_system* crs, int thread_count, std::string& reason) {
  const gdal_functions* gdal = load_gdal(reason);
  if (gdal == nullptr) return false;
  GDALDriverH cog = gdal->GDALGetDriverByName("COG");
  if (cog == nullptr) {
    reason = "GDAL has no COG driver";
    return false;
  }
  configure_gdal_outputs(*gdal);

  if (!open_file_for_gdal(file, path, reason)) return false;
  // The overviews are built in a file of their own first, named after the
  // output; GDAL removes it when it is done, an interruption before that.
  const std::string overview_name = file.temporary_name + ".ovr.tmp";
  const int overview_slot = register_unfinished_file(file.folder, overview_name.c_str(), "");
  if (overview_slot < 0) {
    discard_grid_file(file);
    reason = std::strerror(EMFILE);
    return false;
  }

  settle_cells(grid, p.nrows, p.ncols, p.nodata_value, thread_count);

  bool written = false;
  {
    // The copies are made on the line of progress dots, which the line ends.
    gdal_failures failures(*gdal, "\ncannot write geotiff \"" + printable_path(path) + "\": ");
    cell_source source(*gdal);
    if (make_cell_source(source, grid, p.ncols, p.nrows) && describe_grid(*gdal, source.dataset(), p, crs)) {
      const bool overviews = p.ncols > overview_least_side || p.nrows > overview_least_side;
      const std::string threads = "NUM_THREADS=" + std::to_string(compression_thread_count(thread_count));
      const char* const options[] = {"COMPRESS=DEFLATE",
                                     "PREDICTOR=YES",  // the floating-point predictor for a Float64 band
                                     "BLOCKSIZE=512",
                                     overviews ? "OVERVIEWS=AUTO" : "OVERVIEWS=NONE",
                                     "OVERVIEW_RESAMPLING=AVERAGE",
                                     "BIGTIFF=IF_SAFER",
                                     threads.c_str(),
                                     nullptr};
      GDALDatasetH copy = gdal->GDALCreateCopy(cog, file.temporary_path.c_str(), source.dataset(), FALSE,
                                               const_cast<char**>(options), nullptr, nullptr);
      // The last blocks reach the file only as the copy is closed.
      if (copy != nullptr) gdal->GDALClose(copy);
      written = copy != nullptr && !failures.any();
    }
    if (!written) reason = failures.first_message("GDAL could not write it");
  }
  if (release_unfinished_file(overview_slot)) ::unlinkat(file.folder, overview_name.c_str(), 0);
  return finish_file_for_gdal(file, written, reason);
}
