// A copy of the final cells as an Esri ASCII grid, the raster text layout
// that GDAL (and so most GIS tools) reads. The grid file keeps its own keys;
// this copy exists only for such tools.
//
// Header: ncols, nrows, xllcorner, yllcorner, cellsize, NODATA_value. The
// reals are written in the shortest form that reads back to the same double,
// so the georeference is exact and not cut to 8 digits.
//
// Cells: the same text as the grid file (8 significant digits), so either
// file reads back the same numbers; separated by blanks, one line per row,
// rows in the order of the grid file (row 1 is the first, top, line). A
// cell that is not finite has no value a GIS could use and is written as
// the NODATA_value, which marks exactly that.
#pragma once

#include <string>

#include "cli/run_parameters.h"
#include "output/files/grid_file.h"

// Writes the cells grid[1..nrows][1..ncols] to path through file, formatted
// on thread_count threads, and finishes it (see grid_file.h): the caller
// puts it in place. On failure returns false with the reason in words.
bool write_esri_grid(grid_file& file, const std::string& path, const run_parameters& p, const double* const* grid,
                     int thread_count, std::string& reason);
