// The grid matrix: a table of row_hi + 1 row pointers, each row holding
// col_hi + 1 doubles, addressed [row][column] with both counted from 1 by
// callers (row 0 and column 0 exist, hold 0.0 and are never read). Rows lie
// back to back in the few zero-filled chunks of the chunk plan.
//
//   double** grid = matrix(1, nrows, 1, ncols);   // every value 0.0
//   grid[r][c] = ...;
//   free_matrix(grid, 1, nrows, 1, ncols);        // the same bounds
//
// Neither returns a failure: each throws grid_matrix_failure, whose line the
// run prints before it ends with status 1.
#pragma once

#include <cstdint>

// row_lo and col_lo are accepted for symmetry and have no effect.
// Where the rows are too long, the bounds invalid or the memory short,
// matrix() throws a grid_matrix_failure with the line that tells the user.
struct grid_matrix_failure {
  const char* line;
};

double** matrix(int32_t row_lo, int32_t row_hi, int32_t col_lo, int32_t col_hi);

// m must come from `matrix` with the same row_hi and col_hi.
void free_matrix(double** m, int32_t row_lo, int32_t row_hi, int32_t col_lo, int32_t col_hi);
