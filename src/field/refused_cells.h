// The direct sum of cells scattered over the grid (the cells the separable
// product could not certify), several to a vector, each with the very bits
// the direct kernel gives it: about one lane's work per cell, where
// recomputing each cell's whole group would cost a vector of lanes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "field/row_kernel.h"
#include "field/separable_kernel.h"

// The lanes handed to the kernel, kept between calls.
struct refused_cell_lanes {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> x_low;
  std::vector<double> x_high;
  std::vector<double> sums;
};

// cells holds (row, column), both from 1; x_scaled[c - 1] = a * x_c, padded
// with zeros to whole row_kernel_padding blocks as the direct kernel reads
// it, and y_scaled[r - 1] = b * y_r. Leaves the unscaled sum of cells[i] in
// lanes.sums[i]. Every cosine argument of the direct sum must be finite.
void direct_sums_of_cells(const separable_kernels& k, const mode_terms& modes, const double* cos_angle,
                          const double* x_scaled, const double* y_scaled,
                          const std::vector<std::pair<int32_t, int32_t>>& cells, refused_cell_lanes& lanes);
