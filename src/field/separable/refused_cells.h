// The direct sum of cells scattered over the grid (the cells the separable
// product could not certify), several to a vector, each with the very bits
// the direct kernel gives it: about one lane's work per cell, where
// recomputing each cell's whole group would cost a vector of lanes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "field/modes/cell_nugget.h"
#include "field/direct/row_kernel.h"
#include "field/separable/separable_kernel.h"

// Cells go to the kernel at most this many at a time where they are written
// straight into the grid, so that a thread's lanes are made once, before the
// work, and nothing is obtained while cells are being written.
inline constexpr std::size_t refused_cell_piece = 4096;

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

// Sizes the lanes for pieces of refused_cell_piece cells (throws
// std::bad_alloc where memory runs out).
void make_refused_cell_lanes(refused_cell_lanes& lanes, int32_t group_width);

// The same sums for cells[0..count), each written as grid[r][c] = sum *
// amplitude (with the nugget blended in, cell_nugget.h), a piece at a time
// through lanes made by make_refused_cell_lanes: obtains no memory.
void write_direct_sums_of_cells(const separable_kernels& k, const mode_terms& modes, const double* cos_angle,
                                const double* x_scaled, const double* y_scaled,
                                const std::pair<int32_t, int32_t>* cells, std::size_t count, double amplitude,
                                const nugget_blend& nugget, double** grid, refused_cell_lanes& lanes);
