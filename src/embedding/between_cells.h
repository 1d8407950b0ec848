// The field's value at points that are not cell centres of the embedded
// window (a datum between cells, or far beyond the grid): the embedding
// knows the field at the cell centres only. Each point's value is drawn,
// in order, from its conditional law given the window's cells nearest it
// (a block of up to 6 x 6) and the points drawn before it that lie nearest
// (up to 8):
//
//   value = c' C^-1 v + sqrt(C(0) - c' C^-1 c) e
//
// with C the correlations among those cells and points, c theirs with the
// point, v their values and e a standard normal of the point's own
// (spectrum_noise.h). The point's variance and its covariance with each of
// those cells and points are then the model's exactly; with farther cells
// they are the model's as the near ones pass it on, which is close for
// every law (the near cells screen the far ones). A nugget is the point's
// own: its correlation with any other place leaves it out.
//
// Where the cells fix the point all but exactly (C singular to rounding, as
// for a smooth model with long lengths), a pivoted Cholesky factorization
// keeps the cells that are not fixed by the others already.
#pragma once

#include <cstdint>
#include <vector>

#include "conditioning/correlation_table.h"

// Rows and columns of the window, from its first cell, south and east.
struct window_block {
  int64_t first_row = 0;
  int64_t first_column = 0;
  int64_t rows = 0;
  int64_t columns = 0;
};

// The cells a point is drawn given: the window's block of up to 6 x 6
// cells nearest it (row and column in the window's cells, fractional),
// moved inside the window where the point is near its edge or beyond it.
window_block nearest_block(double row, double column, int64_t window_rows, int64_t window_columns);

struct point_between_cells {
  double row = 0.0;  // in the window's cells from its first cell's centre, southward
  double column = 0.0;  // and eastward
  window_block block;
  std::vector<double> cells;  // the field at the block's cells, row by row
};

// The value of each point, drawn in order with the seed's normals.
std::vector<double> draw_between_cells(const std::vector<point_between_cells>& points,
                                       const correlation_table& table, int32_t seed);
