// Every pair of scattered points within the cutoff summed into lag cells
// at its exact lag vector (coordinates taken as differences of the raw
// values, so that large map coordinates keep their digits). The same bits
// on any thread count: fixed blocks of points sum their own pairs, and the
// blocks' sums are added in order.
#pragma once

#include <vector>

#include "variogram/lag_cells.h"

// cells: empty cells (empty_lag_cells) reaching the cutoff.
void add_exact_lag_cells(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& value,
                         double cutoff, int thread_count, lag_cells& cells);
