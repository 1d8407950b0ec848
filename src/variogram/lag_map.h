// The lag map of values at lattice nodes: for every lag (columns, rows)
// between nodes, the number of pairs of points that lag apart and the sum
// of their squared differences, all lags at once, by cross-correlations
// taken with real transforms over a zero-padded plane (wide enough that no
// lag within reach wraps around):
//
//   pairs(h)  = sum_x I(x) I(x + h)
//   sum(h)    = sum_x Q(x) I(x + h) + I(x) Q(x + h) - 2 Z(x) Z(x + h)
//
// with I, Z and Q the count, the sum of values and the sum of their squares
// at each node. The cost grows with the plane, not with the pairs. The
// plane's transforms run in fixed blocks of rows and columns, so that the
// sums are the same bits on any thread count.
#pragma once

#include <cstdint>
#include <vector>

#include "variogram/point_lattice.h"

// Lags (c, r) for r = 0 .. reach_rows and c = -reach_columns ..
// reach_columns, row after row: the half plane (a pair at h is also one at
// -h; lag (0, 0) holds each point with itself and the points sharing a node).
struct lag_map {
  int64_t reach_columns = 0;
  int64_t reach_rows = 0;
  std::vector<double> pairs;  // whole numbers
  std::vector<double> squared_difference;

  int64_t width() const { return 2 * reach_columns + 1; }
  int64_t index(int64_t c, int64_t r) const { return r * width() + c + reach_columns; }
};

// values: one per point of the lattice, best taken about their mean (the
// sums of squares then lose the fewest digits). Returns an empty map (no
// pairs) where the plane's memory cannot be had.
lag_map make_lag_map(const point_lattice& lattice, const std::vector<double>& values, int64_t reach_columns,
                     int64_t reach_rows, int thread_count);
