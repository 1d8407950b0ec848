// All the realizations of an ensemble in one raster file, through GDAL,
// written as they are made: each realization goes to the file when it is
// handed over and is not kept, so the memory does not grow with their
// number.
//
// The path's extension chooses the format:
//
// - NetCDF (.nc): netCDF-4 following the CF conventions (CF-1.8). The
//   variable field(realization, y, x), Float64, with the coordinate
//   variables realization (1..K), y (the rows' centres, north first:
//   yll + (nrows - 0.5 - r) * cs for r = 0..nrows-1) and x (the columns'
//   centres, xll + (c + 0.5) * cs); _FillValue is the nodata_value. With a
//   coordinate system, field's grid_mapping names the grid-mapping variable
//   GDAL writes for it: named after the projection as CF calls it
//   ("transverse_mercator"; "crs" for longitude and latitude), with CF's
//   parameters where CF has the projection and the WKT always (crs_wkt,
//   spatial_ref); GDAL sets the units and standard names of x and y to
//   match. DEFLATE (level 1) with the shuffle filter, one realization to a
//   chunk (split into bands of rows past stack_chunk_bytes).
// - GeoTIFF (.tif, .tiff): K Float64 bands, band i realization i, tiled
//   512 x 512 (a side shorter than 512 cells in one tile, rounded up to 16
//   cells), each band's tiles apart (band interleaved), DEFLATE with the
//   floating-point predictor; georeferenced as the single GeoTIFF copy
//   (geotiff.h), nodata_value as the no-data value. A plain tiled GeoTIFF:
//   a cloud-optimized one cannot be written a band at a time.
//
// Each cell is stored as the grid file's own number, the double its 8-digit
// text reads back as; a cell that is not finite (or whose text overflows)
// is the nodata_value. The bytes depend on the inputs alone: not on the
// locale, the thread count or the time.
//
//   realization_stack stack;
//   open_realization_stack(stack, file, path, p, K, crs, threads, reason);
//   for i = 1..K: write_stack_realization(stack, i, grid, threads, reason);
//   finish_realization_stack(stack, file, reason);   // then place_grid_files
//
// A failure at any step discards the file (nothing is left under its
// temporary name) and closes the stack; a fatal error inside GDAL ends the
// run with the line "cannot write stack \"<path>\": <GDAL's reason>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/run_parameters.h"
#include "output/gdal/coordinate_system.h"
#include "output/files/grid_file.h"

enum class stack_format { netcdf, geotiff };

// The largest NetCDF chunk: a realization of more cells is chunked in bands
// of whole rows (or, for rows longer than this, parts of one row).
inline constexpr int64_t stack_chunk_bytes = int64_t{1} << 24;

// The format the path's extension asks for (.nc, .tif or .tiff, in any
// case); false with the reason otherwise.
bool stack_format_of(const std::string& path, stack_format& format, std::string& reason);

// True when GDAL and the format's driver can be loaded; otherwise the
// reason, for a refusal before any file is made.
bool stack_writer_available(stack_format format, std::string& reason);

// An open stack: GDAL's dataset and the rows of one write. Closed by
// finish_realization_stack or by a failure; one left open (a run ended by a
// failure elsewhere) releases GDAL's objects when it goes.
struct realization_stack {
  stack_format format = stack_format::geotiff;
  std::string path;  // as given, for messages
  int32_t ncols = 0;
  int32_t nrows = 0;
  int32_t count = 0;    // realizations the file holds
  int32_t written = 0;  // realizations written so far, in order
  double nodata_value = 0.0;
  int32_t slab_rows = 0;      // one write: a NetCDF chunk's rows (all columns) or a GeoTIFF tile
  int32_t slab_columns = 0;
  std::vector<double> slab;   // the stored values of one write
  grid_file* file = nullptr;  // the file written, the caller's
  void* dataset = nullptr;    // GDALDatasetH while open
  void* field = nullptr;      // NetCDF: the variable (GDALMDArrayH)
  void* float64 = nullptr;    // NetCDF: GDAL's Float64 type (GDALExtendedDataTypeH)

  realization_stack() = default;
  realization_stack(const realization_stack&) = delete;
  realization_stack& operator=(const realization_stack&) = delete;
  ~realization_stack();
};

// Opens a stack of count realizations of the grid p (ncols, nrows, xll,
// yll, cs, nodata_value) at path (a regular file, made as a temporary file
// in its folder) through file, which must outlive the stack. crs may be
// null. On failure returns false with the reason in words.
bool open_realization_stack(realization_stack& stack, grid_file& file, const std::string& path,
                            const run_parameters& p, int32_t count, const coordinate_system* crs, int thread_count,
                            std::string& reason);

// Writes realization i, which must be the next (1, 2, ... count), from the
// final cells grid[1..nrows][1..ncols] (after every transform); the cells
// are read, never changed. Their stored values are made on thread_count
// threads. On failure returns false with the reason in words.
bool write_stack_realization(realization_stack& stack, int32_t i, const double* const* grid, int thread_count,
                             std::string& reason);

// Closes GDAL's dataset, which completes the file, and finishes file (see
// grid_file.h): the caller puts it in place. Fails unless every
// realization was written. On failure returns false with the reason in
// words.
bool finish_realization_stack(realization_stack& stack, grid_file& file, std::string& reason);
