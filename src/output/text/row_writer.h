// Writes the grid rows: transforms every cell to its final value in place,
// formats it, and sends the row lines to the grid file in row order,
// printing "." once each row line is in the file.
//
// Formatting costs about as much as a fast synthesis of a small grid, so
// batches of rows are formatted by all threads while the batches before
// them are written (see ordered_row_text.h); the file only ever receives
// whole batches in order, so its bytes do not depend on the thread count.
#pragma once

#include <cstdint>

#include "digits/cell_rows.h"
#include "output/files/grid_file.h"

// Returns false as soon as a write fails (the reason is in file.error), or
// when no buffer for the text can be obtained (file.error is ENOMEM).
// progress_dots: print "." per row (the grid file's rows; not a copy's).
bool write_grid_rows(grid_file& file, double** grid, int32_t nrows, int32_t ncols, const cell_transform& transform,
                     int thread_count, bool progress_dots = true);
