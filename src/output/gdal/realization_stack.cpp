/*
 * Writes the realizations of an ensemble one at a time into a single NetCDF or GeoTIFF file
 * through GDAL's C functions. open_realization_stack takes the format from the path's extension,
 * loads GDAL and its driver, opens the temporary file and builds the dataset: multidimensional
 * arrays for NetCDF, a tiled banded raster for GeoTIFF. It also sizes the slab buffer for one
 * write. write_stack_realization must then be called for i = 1, 2, ... count in that order; each
 * call turns the grid into slabs (a GeoTIFF tile, or a band of whole NetCDF rows) and hands each
 * to GDAL. finish_realization_stack closes the dataset and finishes the grid file. A failure at
 * any step abandons the stack and discards the file, and a gdal_failures scope around each step
 * supplies GDAL's first error as the reason.
 */
#include "output/gdal/realization_stack.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "cli/printable_path.h"
#include "digits/real_form.h"
#include "output/gdal/gdal_failures.h"
#include "output/gdal/gdal_library.h"
#include "output/gdal/gdal_raster_settings.h"
#include "threads/worker_threads.h"

namespace {

// The largest GeoTIFF tile side; tile_length shrinks it for short sides, and the result is kept in
// slab_rows and slab_columns.
constexpr int32_t tile_side = 512;

// Any format other than netcdf maps to the GTiff driver.
const char* driver_name(stack_format format) { return format == stack_format::netcdf ? "netCDF" : "GTiff"; }

// The format's driver. Only the drivers of the copies are registered when
// GDAL is loaded; the netCDF driver comes with GDAL's whole set.
GDALDriverH stack_driver(const gdal_functions& gdal, stack_format format, std::string& reason) {
  // GDALGetDriverByName gives null for a driver that is not registered. Only for netCDF is
  // registering every driver and looking again tried; a missing GTiff driver fails at once.
  GDALDriverH driver = gdal.GDALGetDriverByName(driver_name(format));
  if (driver == nullptr && format == stack_format::netcdf) {
    gdal.GDALAllRegister();
    driver = gdal.GDALGetDriverByName(driver_name(format));
  }
  if (driver == nullptr) reason = std::string("GDAL has no ") + driver_name(format) + " driver";
  return driver;
}

// One of GDAL's reference-counted handles, released when it goes.
template <class handle_type>
struct held {
  // handle may be null after a failed GDAL call; the destructor then calls nothing, so a result
  // can be wrapped before it is checked.
  handle_type handle = nullptr;
  void (*release)(handle_type) = nullptr;
  held(handle_type h, void (*r)(handle_type)) : handle(h), release(r) {}
  // Copying is refused so that one handle is never released twice.
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  ~held() {
    if (handle != nullptr) release(handle);
  }
};

// The stored value of one cell.
double stored_value(double cell, double nodata) {
  // NaN, an infinity, or a text form that reads back as infinite all become nodata.
  const double v = real_form_value(cell);
  return std::isfinite(v) ? v : nodata;
}

// The stored values of rows first..first+rows-1 (1-based, as the grid's),
// side by side in out; rows are shared out among the threads.
void store_rows(const double* const* grid, int32_t first, int32_t rows, int32_t ncols, double nodata, double* out,
                int thread_count) {
  // Row j of out comes from grid row first + j and is filled by exactly one range, so the threads
  // write disjoint parts and the bytes do not depend on thread_count. For example, first = 1 and
  // rows = 3 fill out rows 0..2 from grid rows 1..3.
  share_item_ranges(rows, 8, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t j = begin; j < end; ++j) {
      const double* cells = grid[first + j];
      // The offset is taken in 64 bits because rows times ncols can pass the int32 range.
      double* stored = out + j * static_cast<int64_t>(ncols);
      // Grid columns are 1-based and stored columns 0-based.
      for (int32_t c = 1; c <= ncols; ++c) stored[c - 1] = stored_value(cells[c], nodata);
    }
  });
}

// The stored values of the tile whose upper-left cell is (top, left)
// (0-based), side by side in out; the part past the grid's edge is the
// nodata value, so that its bytes are known.
void store_tile(const double* const* grid, int32_t top, int32_t left, const realization_stack& stack, double* out,
                int thread_count) {
  // out is always a full tile of slab_rows by slab_columns, since GDALWriteBlock takes whole
  // tiles; rows and columns are clipped at the grid's edge. For example, nrows 1000, slab_rows 512
  // and top 512 give rows = 488, and tile rows 488..511 become nodata.
  const int32_t width = stack.slab_columns;
  const int32_t rows = std::min(stack.slab_rows, stack.nrows - top);
  const int32_t columns = std::min(width, stack.ncols - left);
  const double nodata = stack.nodata_value;
  // Every tile row is visited, not only the grid's, so the padding rows are filled as well.
  share_item_ranges(stack.slab_rows, 64, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t j = begin; j < end; ++j) {
      double* stored = out + j * width;
      if (j >= rows) {
        std::fill(stored, stored + width, nodata);
        continue;
      }
      // top and left are 0-based and the grid is 1-based, so tile row j starts at grid[top + 1 +
      // j][left + 1].
      const double* cells = grid[top + 1 + j] + left + 1;
      for (int32_t c = 0; c < columns; ++c) stored[c] = stored_value(cells[c], nodata);
      std::fill(stored + columns, stored + width, nodata);
    }
  });
}

// A GeoTIFF tile's side along a side of the grid: tile_side, or the whole
// side in a multiple of 16 cells (as TIFF wants) when it is shorter.
int32_t tile_length(int32_t cells) { return std::min(tile_side, (cells + 15) / 16 * 16); }

// Adds a string attribute name = value to array. It is false when GDAL cannot create or write the
// attribute, whose handle is released on return either way.
bool put_text(const gdal_functions& gdal, GDALMDArrayH array, const char* name, const char* value,
              GDALExtendedDataTypeH text) {
  const held<GDALAttributeH> attribute(gdal.GDALMDArrayCreateAttribute(array, name, 0, nullptr, text, nullptr),
                                       gdal.GDALAttributeRelease);
  return attribute.handle != nullptr && gdal.GDALAttributeWriteString(attribute.handle, value);
}

// A coordinate variable: the dimension's own name, its values written at once.
template <class value_type>
bool put_coordinates(const gdal_functions& gdal, GDALGroupH root, GDALDimensionH dimension, const char* name,
                     GDALExtendedDataTypeH type, const std::vector<value_type>& values, GDALExtendedDataTypeH text,
                     const std::vector<std::pair<const char*, const char*>>& attributes) {
  // The attributes go on before the values, and the first one that fails returns false. The array
  // handle is released on every return, because held owns it.
  const held<GDALMDArrayH> array(gdal.GDALGroupCreateMDArray(root, name, 1, &dimension, type, nullptr),
                                 gdal.GDALMDArrayRelease);
  if (array.handle == nullptr) return false;
  for (const auto& [key, value] : attributes) {
    if (!put_text(gdal, array.handle, key, value, text)) return false;
  }
  // The whole vector is written from index 0 in one call; callers pass exactly the dimension's
  // length: count, nrows or ncols.
  const GUInt64 start = 0;
  const size_t count = values.size();
  return gdal.GDALMDArrayWrite(array.handle, &start, &count, nullptr, nullptr, type, values.data(), nullptr, 0);
}

// The rows of one NetCDF chunk: the whole realization up to
// stack_chunk_bytes; bands of rows beyond; one row (in parts) when a row
// alone is larger. Columns per chunk in chunk_columns.
int32_t netcdf_chunk_rows(int32_t nrows, int32_t ncols, int32_t& chunk_columns) {
  // Eight bytes per Float64 cell. With stack_chunk_bytes = 2^24 = 16777216, ncols 1000 gives 8000
  // bytes a row and at most 2097 rows a chunk, so a 1000-row grid is a single chunk. ncols 3000000
  // gives 24000000 bytes, above the limit, so the chunk is one row of 2097152 columns.
  const int64_t row_bytes = static_cast<int64_t>(ncols) * 8;
  if (row_bytes > stack_chunk_bytes) {
    chunk_columns = static_cast<int32_t>(stack_chunk_bytes / 8);
    return 1;
  }
  chunk_columns = ncols;
  return static_cast<int32_t>(std::min<int64_t>(nrows, stack_chunk_bytes / row_bytes));
}

bool open_netcdf(realization_stack& stack, const gdal_functions& gdal, GDALDriverH driver, const std::string& target,
                 const run_parameters& p, const coordinate_system* crs) {
  // NC4 asks for netCDF-4, which the DEFLATE option below needs.
  const char* const dataset_options[] = {"FORMAT=NC4", "CONVENTIONS=CF-1.8", nullptr};
  stack.dataset = gdal.GDALCreateMultiDimensional(driver, target.c_str(), nullptr, dataset_options);
  if (stack.dataset == nullptr) return false;
  const held<GDALGroupH> root(gdal.GDALDatasetGetRootGroup(stack.dataset), gdal.GDALGroupRelease);
  const held<GDALExtendedDataTypeH> text(gdal.GDALExtendedDataTypeCreateString(0), gdal.GDALExtendedDataTypeRelease);
  const held<GDALExtendedDataTypeH> int32(gdal.GDALExtendedDataTypeCreate(GDT_Int32), gdal.GDALExtendedDataTypeRelease);
  // The Float64 type is kept in the stack rather than held, because every later write names it;
  // close_dataset releases it.
  stack.float64 = gdal.GDALExtendedDataTypeCreate(GDT_Float64);
  if (root.handle == nullptr || text.handle == nullptr || int32.handle == nullptr || stack.float64 == nullptr) {
    return false;
  }
  auto* float64 = static_cast<GDALExtendedDataTypeH>(stack.float64);
  const held<GDALDimensionH> realization(
      gdal.GDALGroupCreateDimension(root.handle, "realization", nullptr, nullptr, stack.count, nullptr),
      gdal.GDALDimensionRelease);
  const held<GDALDimensionH> y(
      gdal.GDALGroupCreateDimension(root.handle, "y", GDAL_DIM_TYPE_HORIZONTAL_Y, nullptr, p.nrows, nullptr),
      gdal.GDALDimensionRelease);
  const held<GDALDimensionH> x(
      gdal.GDALGroupCreateDimension(root.handle, "x", GDAL_DIM_TYPE_HORIZONTAL_X, nullptr, p.ncols, nullptr),
      gdal.GDALDimensionRelease);
  if (realization.handle == nullptr || y.handle == nullptr || x.handle == nullptr) return false;

  // The realization coordinate runs 1..count, matching the i of write_stack_realization.
  std::vector<int32_t> numbers(static_cast<std::size_t>(stack.count));
  for (int32_t i = 0; i < stack.count; ++i) numbers[i] = i + 1;
  std::vector<double> northings(static_cast<std::size_t>(p.nrows));
  // Row 0 is the northern row. For example, yll 0, cs 10 and nrows 3 give 25, 15, 5.
  for (int32_t r = 0; r < p.nrows; ++r) northings[r] = p.yll + (static_cast<double>(p.nrows) - 0.5 - r) * p.cs;
  std::vector<double> eastings(static_cast<std::size_t>(p.ncols));
  // For example, xll 0 and cs 10 give 5, 15, 25 for the first three columns.
  for (int32_t c = 0; c < p.ncols; ++c) eastings[c] = p.xll + (c + 0.5) * p.cs;
  // With a coordinate system GDAL names x and y itself (projected or
  // longitude and latitude, with their units); without one they are a
  // projection's, in units nobody gave.
  std::vector<std::pair<const char*, const char*>> y_attributes = {{"axis", "Y"}};
  std::vector<std::pair<const char*, const char*>> x_attributes = {{"axis", "X"}};
  if (crs == nullptr) {
    y_attributes.insert(y_attributes.end(), {{"standard_name", "projection_y_coordinate"},
                                             {"long_name", "y coordinate of projection"}});
    x_attributes.insert(x_attributes.end(), {{"standard_name", "projection_x_coordinate"},
                                             {"long_name", "x coordinate of projection"}});
  }
  // The three coordinate variables are made in order, and the first failure stops the rest.
  if (!put_coordinates(gdal, root.handle, realization.handle, "realization", int32.handle, numbers, text.handle,
                       {{"standard_name", "realization"}, {"long_name", "realization"}}) ||
      !put_coordinates(gdal, root.handle, y.handle, "y", float64, northings, text.handle, y_attributes) ||
      !put_coordinates(gdal, root.handle, x.handle, "x", float64, eastings, text.handle, x_attributes)) {
    return false;
  }

  int32_t chunk_columns = 0;
  const int32_t chunk_rows = netcdf_chunk_rows(p.nrows, p.ncols, chunk_columns);
  // The block sizes follow the dimension order (realization, y, x), one realization deep. For
  // example, a 1000 x 1000 grid gives "BLOCKSIZE=1,1000,1000".
  const std::string chunk = "BLOCKSIZE=1," + std::to_string(chunk_rows) + "," + std::to_string(chunk_columns);
  // DEFLATE's first level: the cells' low digits leave little to find, and
  // the higher levels took a third longer for under 1 % less (measured on
  // fields of 1000 x 1000 cells, rough and smooth).
  const char* const field_options[] = {"COMPRESS=DEFLATE", "ZLEVEL=1", chunk.c_str(), nullptr};
  // x is the last dimension and so varies fastest, which matches the slab's layout of whole rows
  // of ncols cells.
  GDALDimensionH dimensions[3] = {realization.handle, y.handle, x.handle};
  stack.field = gdal.GDALGroupCreateMDArray(root.handle, "field", 3, dimensions, float64,
                                            const_cast<char**>(field_options));
  if (stack.field == nullptr) return false;
  auto* field = static_cast<GDALMDArrayH>(stack.field);
  if (!gdal.GDALMDArraySetNoDataValueAsDouble(field, p.nodata_value)) return false;
  if (crs != nullptr) {
    auto* srs = static_cast<OGRSpatialReferenceH>(crs->srs.get());
    // x is the array's last dimension, y the one before: easting first.
    gdal.OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    if (!gdal.GDALMDArraySetSpatialRef(field, srs)) return false;
  }
  // Each write covers whole chunks: the rows of one chunk, all columns.
  stack.slab_rows = chunk_rows;
  // A slab holds chunk_rows * ncols doubles. For example, 1000 rows of 1000 columns is 8000000
  // bytes.
  stack.slab_columns = p.ncols;
  return true;
}

bool open_geotiff(realization_stack& stack, const gdal_functions& gdal, GDALDriverH driver, const std::string& target,
                  const run_parameters& p, const coordinate_system* crs, int thread_count) {
  // NUM_THREADS is the count that compression_thread_count derives from thread_count.
  const std::string threads = "NUM_THREADS=" + std::to_string(compression_thread_count(thread_count));
  // Short sides round up to a multiple of 16. For example, 100 rows give 112 and 3000 rows give
  // 512.
  stack.slab_rows = tile_length(p.nrows);
  stack.slab_columns = tile_length(p.ncols);
  const std::string width = "BLOCKXSIZE=" + std::to_string(stack.slab_columns);
  const std::string height = "BLOCKYSIZE=" + std::to_string(stack.slab_rows);
  // Band interleaved: a band's tiles are complete when its realization is
  // written, and go to the file then.
  const char* const options[] = {"TILED=YES",         width.c_str(),       height.c_str(),     "COMPRESS=DEFLATE",
                                 "PREDICTOR=3",       "INTERLEAVE=BAND",   "BIGTIFF=IF_SAFER", threads.c_str(),
                                 nullptr};
  stack.dataset = gdal.GDALCreate(driver, target.c_str(), p.ncols, p.nrows, stack.count, GDT_Float64,
                                  const_cast<char**>(options));
  if (stack.dataset == nullptr) return false;
  double transform[6];
  grid_geotransform(p, transform);
  if (gdal.GDALSetGeoTransform(stack.dataset, transform) != CE_None) return false;
  // GDAL's bands are 1-based; band i receives realization i, and each band carries the no-data
  // value.
  for (int32_t i = 1; i <= stack.count; ++i) {
    if (gdal.GDALSetRasterNoDataValue(gdal.GDALGetRasterBand(stack.dataset, i), p.nodata_value) != CE_None) {
      return false;
    }
  }
  // AREA_OR_POINT=Area marks the cells as pixel-is-area.
  if (gdal.GDALSetMetadataItem(stack.dataset, "AREA_OR_POINT", "Area", nullptr) != CE_None) return false;
  if (crs != nullptr && !set_geotiff_coordinate_system(gdal, stack.dataset, *crs)) return false;
  // Each write is one tile, handed to GDAL whole: it goes to the file (or
  // to a compression thread) at once, without GDAL's cache of blocks.
  return true;
}

// Releases GDAL's objects; closing the dataset completes the file.
void close_dataset(const gdal_functions& gdal, realization_stack& stack) {
  // Every pointer is cleared afterwards, so a second call, such as the destructor after abandon,
  // releases nothing twice. Assigning an empty vector gives back the slab's memory.
  if (stack.field != nullptr) gdal.GDALMDArrayRelease(static_cast<GDALMDArrayH>(stack.field));
  if (stack.float64 != nullptr) gdal.GDALExtendedDataTypeRelease(static_cast<GDALExtendedDataTypeH>(stack.float64));
  if (stack.dataset != nullptr) gdal.GDALClose(stack.dataset);
  stack.field = nullptr;
  stack.float64 = nullptr;
  stack.dataset = nullptr;
  stack.slab = std::vector<double>();
}

// After a failure: nothing of the stack is left.
void abandon(const gdal_functions& gdal, realization_stack& stack) {
  // The dataset is closed before the file is discarded.
  close_dataset(gdal, stack);
  if (stack.file != nullptr) discard_grid_file(*stack.file);
  stack.file = nullptr;
}

// With on_dots true the line starts with a line break; the writes and the finish pass true and the
// open passes false.
std::string fatal_line(const realization_stack& stack, bool on_dots) {
  return std::string(on_dots ? "\n" : "") + "cannot write stack \"" + printable_path(stack.path) + "\": ";
}

bool write_geotiff_band(const gdal_functions& gdal, realization_stack& stack, int32_t i, const double* const* grid,
                        int thread_count) {
  // Band i holds realization i.
  GDALRasterBandH band = gdal.GDALGetRasterBand(stack.dataset, i);
  // Tiles go row of tiles by row of tiles, and GDAL's block indices are tile counts. For example,
  // ncols 1000 with slab_columns 512 gives left 0 and 512, which are blocks 0 and 1.
  for (int32_t top = 0; top < stack.nrows; top += stack.slab_rows) {
    for (int32_t left = 0; left < stack.ncols; left += stack.slab_columns) {
      store_tile(grid, top, left, stack, stack.slab.data(), thread_count);
      // The one slab buffer is refilled for each tile and handed to GDAL whole.
      if (gdal.GDALWriteBlock(band, left / stack.slab_columns, top / stack.slab_rows, stack.slab.data()) != CE_None) {
        return false;
      }
    }
  }
  return true;
}

bool write_netcdf_realization(const gdal_functions& gdal, realization_stack& stack, int32_t i,
                              const double* const* grid, int thread_count) {
  // With a whole realization in one chunk, a single write covers it.
  for (int32_t first = 0; first < stack.nrows; first += stack.slab_rows) {
    const int32_t rows = std::min(stack.slab_rows, stack.nrows - first);
    // store_rows counts rows from 1, so the 0-based first is shifted.
    store_rows(grid, first + 1, rows, stack.ncols, stack.nodata_value, stack.slab.data(), thread_count);
    // GDAL's start is 0-based, so realization i sits at index i - 1; each write covers one
    // realization, rows rows and all columns.
    const GUInt64 start[3] = {static_cast<GUInt64>(i - 1), static_cast<GUInt64>(first), 0};
    const size_t count[3] = {1, static_cast<size_t>(rows), static_cast<size_t>(stack.ncols)};
    if (!gdal.GDALMDArrayWrite(static_cast<GDALMDArrayH>(stack.field), start, count, nullptr, nullptr,
                               static_cast<GDALExtendedDataTypeH>(stack.float64), stack.slab.data(), nullptr, 0)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The destructor releases GDAL's objects only while a dataset is still open, and only if GDAL
// loads again; it leaves the file alone.
realization_stack::~realization_stack() {
  std::string reason;
  if (dataset != nullptr) {
    if (const gdal_functions* gdal = load_gdal(reason); gdal != nullptr) close_dataset(*gdal, *this);
  }
}

// The extension is whatever follows the last dot, and counts only when that dot is after the last
// slash and is not the name's first character. So "out/A.TIF" gives tif, while "dir/.nc" has no
// extension and is refused.
bool stack_format_of(const std::string& path, stack_format& format, std::string& reason) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  std::string extension;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    // ASCII letters alone: the locale has no say.
    for (const char c : path.substr(dot + 1)) extension += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (extension == "nc") {
    format = stack_format::netcdf;
    return true;
  }
  if (extension == "tif" || extension == "tiff") {
    format = stack_format::geotiff;
    return true;
  }
  reason = "the extension must be .nc (NetCDF) or .tif/.tiff (GeoTIFF)";
  return false;
}

bool stack_writer_available(stack_format format, std::string& reason) {
  const gdal_functions* gdal = load_gdal(reason);
  return gdal != nullptr && stack_driver(*gdal, format, reason) != nullptr;
}

bool open_realization_stack(realization_stack& stack, grid_file& file, const std::string& path,
                            const run_parameters& p, int32_t count, const coordinate_system* crs, int thread_count,
                            std::string& reason) {
  // Reopening an open stack is refused without touching it.
  if (stack.dataset != nullptr) {
    reason = "the stack is open already";
    return false;
  }
  if (!stack_format_of(path, stack.format, reason)) return false;
  if (count < 1 || p.ncols < 1 || p.nrows < 1) {
    reason = "a stack needs at least one realization of at least one cell";
    return false;
  }
  const gdal_functions* gdal = load_gdal(reason);
  if (gdal == nullptr) return false;
  GDALDriverH driver = stack_driver(*gdal, stack.format, reason);
  if (driver == nullptr) return false;
  configure_gdal_outputs(*gdal);

  // Before this point nothing is made, so the early returns leave no file behind.
  if (!open_file_for_gdal(file, path, reason)) return false;
  stack.path = path;
  stack.ncols = p.ncols;
  stack.nrows = p.nrows;
  stack.count = count;
  stack.written = 0;
  stack.nodata_value = p.nodata_value;
  // From here on, abandon has a file to discard.
  stack.file = &file;

  // The scope records GDAL's errors only during the open; it ends when the function returns.
  const gdal_failures failures(*gdal, fatal_line(stack, false));
  bool opened = false;
  // The lock lent for NetCDF is taken back by finish_realization_stack after the dataset is
  // closed.
  if (stack.format == stack_format::netcdf) {
    // HDF5 locks the file itself while it has it open.
    lend_grid_file_lock(file);
    opened = open_netcdf(stack, *gdal, driver, file.temporary_path, p, crs);
  } else {
    opened = open_geotiff(stack, *gdal, driver, file.temporary_path, p, crs, thread_count);
  }
  // A dataset that opened but has a recorded GDAL error still counts as failed.
  if (opened && !failures.any()) {
    try {
      // An allocation failure is reported as ENOMEM's text, and the stack is abandoned like any
      // other failure.
      stack.slab.resize(static_cast<std::size_t>(stack.slab_rows) * static_cast<std::size_t>(stack.slab_columns));
      return true;
    } catch (const std::bad_alloc&) {
      reason = std::strerror(ENOMEM);
    }
  } else {
    reason = failures.first_message("GDAL could not make it");
  }
  abandon(*gdal, stack);
  return false;
}

bool write_stack_realization(realization_stack& stack, int32_t i, const double* const* grid, int thread_count,
                             std::string& reason) {
  if (stack.dataset == nullptr) {
    reason = "the stack is not open";
    return false;
  }
  std::string unused;
  const gdal_functions& gdal = *load_gdal(unused);  // loaded by the open
  // A realization out of order does not just get refused: it abandons the whole stack. For
  // example, written 2 and i 4 give "realization 4 came where 3 was due".
  if (i != stack.written + 1) {
    reason = "realization " + std::to_string(i) + " came where " + std::to_string(stack.written + 1) + " was due";
    abandon(gdal, stack);
    return false;
  }
  const gdal_failures failures(gdal, fatal_line(stack, true));
  // A false result or any error recorded by GDAL counts as a failed write.
  const bool written = (stack.format == stack_format::geotiff
                            ? write_geotiff_band(gdal, stack, i, grid, thread_count)
                            : write_netcdf_realization(gdal, stack, i, grid, thread_count)) &&
                       !failures.any();
  if (!written) {
    reason = failures.first_message("GDAL could not write it");
    abandon(gdal, stack);
    return false;
  }
  // written moves only after a complete write, so a retry of the same i is never possible after a
  // failure.
  stack.written = i;
  return true;
}

bool finish_realization_stack(realization_stack& stack, grid_file& file, std::string& reason) {
  // The file must also be the one the stack was opened with.
  if (stack.dataset == nullptr || stack.file != &file) {
    reason = "the stack is not open";
    return false;
  }
  std::string unused;
  const gdal_functions& gdal = *load_gdal(unused);
  // For example, 3 of 5 written gives "only 3 of 5 realizations were written", and the file is
  // discarded.
  if (stack.written != stack.count) {
    reason = "only " + std::to_string(stack.written) + " of " + std::to_string(stack.count) +
             " realizations were written";
    abandon(gdal, stack);
    return false;
  }
  bool closed = false;
  {
    // The braces end the failures scope right after the close, so the lock and file steps run
    // outside it.
    const gdal_failures failures(gdal, fatal_line(stack, true));
    close_dataset(gdal, stack);
    closed = !failures.any();
    if (!closed) reason = failures.first_message("GDAL could not complete it");
  }
  // Only NetCDF lent its lock at the open, so only NetCDF takes it back.
  if (closed && stack.format == stack_format::netcdf && !take_back_grid_file_lock(file)) {
    reason = "another run writing the same name removed the file meanwhile";
    closed = false;
  }
  // The stack lets go of the file before finish_file_for_gdal, which receives the outcome of the
  // close and the reason.
  stack.file = nullptr;
  return finish_file_for_gdal(file, closed, reason);
}
