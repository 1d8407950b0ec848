// Writes the grid rows: transforms every cell to its final value in place,
// formats it, and sends each finished row line to the grid file in row
// order, printing "." after each row line is in the file.
//
// Formatting costs about as much as a fast synthesis of a small grid, so
// consecutive rows are formatted by several threads at once; the file only
// ever receives whole rows in order, so its bytes do not depend on the
// thread count. A row too long to hold as text is formatted and written in
// pieces.
#pragma once

#include <cstdint>

#include "output/cell_rows.h"
#include "output/grid_file.h"

// Returns false as soon as a write fails (the reason is in file.error).
bool write_grid_rows(grid_file& file, double** grid, int32_t nrows, int32_t ncols, const cell_transform& transform,
                     int thread_count);
