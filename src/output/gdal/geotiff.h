// A copy of the final cells as a GeoTIFF, through GDAL.
//
// One Float64 band. Each cell holds the grid file's own number: the double
// its 8-digit text reads back as, so the two files give the same values. A
// cell that is not finite (or whose text overflows) is the nodata_value,
// which the band declares as its no-data value, as in the Esri copy.
//
// Georeference: the upper-left corner at (xll, yll + nrows * cs), cells of
// cs by -cs, row 1 of the grid file on top, pixel-is-area; the coordinate
// system of crs= when given, none otherwise.
//
// Layout: cloud-optimized (GDAL's COG driver): tiles of 512 x 512,
// DEFLATE with the floating-point predictor, compressed on thread_count
// threads, and, when a side is longer than one tile (overview_least_side),
// internal overviews (averages of 2 x 2, 4 x 4, ... cells, no-data left out) until
// both sides fit in one tile; the overviews lie before the full grid.
#pragma once

#include <cstdint>
#include <string>

#include "cli/run_parameters.h"
#include "output/gdal/coordinate_system.h"
#include "output/files/grid_file.h"

inline constexpr int32_t overview_least_side = 512;

// Writes the cells grid[1..nrows][1..ncols] to path (a regular file, made
// as a temporary file in its folder) through file and finishes it (see
// grid_file.h): the caller puts it in place. The cells are replaced in
// place by the values written, so the caller makes every other copy first.
// crs may be null. On failure returns false with the reason in words.
bool write_geotiff(grid_file& file, const std::string& path, const run_parameters& p, double** grid,
                   const coordinate_system* crs, int thread_count, std::string& reason);

// True when GDAL can be loaded; otherwise the reason, for a refusal before
// any file is made.
bool geotiff_writer_available(std::string& reason);

// True when a GeoTIFF can hold crs, read from definition (GDAL writes its
// keys in memory, as for the copy); otherwise GDAL's reason, for a refusal
// before any file is made.
bool geotiff_takes_coordinate_system(const coordinate_system& crs, const std::string& definition,
                                     std::string& reason);
