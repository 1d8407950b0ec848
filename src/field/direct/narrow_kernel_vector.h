// The narrow-grid kernel (narrow_kernel.h) written once for any vector
// width; see row_kernel_vector.h for the lanes type.
#pragma once

#include <cstdint>

#include "field/direct/narrow_kernel.h"

// Below this magnitude in every lane the vector cosine takes its first
// argument reduction; at or above it in any lane, its second.
inline constexpr double first_reduction_limit = 15.0;

// Rarely: the cosines of one group of rows, each row's taken from the row
// kernel's own vector of that row. Kept out of line, so the common path's
// values stay in registers.
template <class lanes, int32_t ncols, bool padding_argument>
[[gnu::noinline]] void row_vector_cosines(const typename lanes::vector* s, typename lanes::vector pad,
                                          typename lanes::vector* values) {
  constexpr int width = lanes::width;
  alignas(64) double arg[ncols][width];
  alignas(64) double pad_arg[width];
  alignas(64) double value[ncols][width];
  for (int32_t c = 0; c < ncols; ++c) lanes::store(arg[c], s[c]);
  lanes::store(pad_arg, pad);
  for (int32_t r = 0; r < width; ++r) {
    alignas(64) double cells[width];
    // Without a padding argument of its own (a column at x = 0 has its
    // magnitude), any cell's argument fills the padding lanes: the largest
    // magnitude, which picks the reduction, stays the same.
    for (int32_t c = 0; c < width; ++c) cells[c] = c < ncols ? arg[c][r] : padding_argument ? pad_arg[r] : arg[0][r];
    alignas(64) double row_values[width];
    lanes::store(row_values, lanes::cos(lanes::load(cells)));
    for (int32_t c = 0; c < ncols; ++c) value[c][r] = row_values[c];
  }
  for (int32_t c = 0; c < ncols; ++c) values[c] = lanes::load(value[c]);
}

// The arguments of one group of rows at one mode, and whether every column
// vector of them takes the reduction that each row's row-kernel vector
// takes.
template <class lanes, int32_t ncols, bool padding_argument>
bool group_arguments(typename lanes::vector y, typename lanes::vector sin_angle, typename lanes::vector cos_angle,
                     typename lanes::vector k, typename lanes::vector phase, const double* x_scaled,
                     typename lanes::vector* s, typename lanes::vector& pad) {
  using v = typename lanes::vector;
  constexpr unsigned all_lanes = (1u << lanes::width) - 1;
  const v limit = lanes::broadcast(first_reduction_limit);
  // The row kernel's operations, operand for operand: row_term is
  // cos(angle) * y, and each cell's t is sin(angle) * x.
  const v u = lanes::mul(cos_angle, y);
  v reach = lanes::zero();  // per row: the largest argument of its row-kernel vector
  bool every_column_has_large = true;
  for (int32_t c = 0; c < ncols; ++c) {
    const v t = lanes::mul(sin_angle, lanes::broadcast(x_scaled[c]));
    s[c] = lanes::add(lanes::mul(lanes::add(t, u), k), phase);
    const v size = lanes::abs(s[c]);
    reach = c == 0 ? size : lanes::max(reach, size);
    if constexpr (ncols > 1 || padding_argument) {
      every_column_has_large = every_column_has_large && lanes::mask_bits(lanes::ge(size, limit)) != 0;
    }
  }
  if constexpr (padding_argument) {
    const v t = lanes::mul(sin_angle, lanes::zero());
    pad = lanes::add(lanes::mul(lanes::add(t, u), k), phase);
    reach = lanes::max(reach, lanes::abs(pad));
  }
  // Rows whose row-kernel vector takes the first reduction.
  const unsigned first_rows = lanes::mask_bits(lanes::lt(reach, limit));
  // Every row in the first: so is every column vector here, whose lanes
  // are among those rows' arguments. Every row in the second: a column
  // vector takes it too when one of its lanes reaches the limit (with one
  // column and no padding, its lanes are the rows' largest arguments).
  return first_rows == all_lanes || (first_rows == 0 && every_column_has_large);
}

// The column count is a template argument, so the accumulators and
// arguments stay in registers.
template <class lanes, int32_t ncols, bool padding_argument>
void sum_narrow_columns(const mode_terms& modes, const double* cos_angle, const double* x_scaled,
                        const double* y_scaled, int32_t row_count, double* sums) {
  using v = typename lanes::vector;
  constexpr int width = lanes::width;
  // Two groups of rows at a time keep two independent cosines in flight,
  // as the row kernel does with two blocks of cells.
  for (int32_t r0 = 0; r0 < row_count; r0 += 2 * width) {
    const v y0 = lanes::load(y_scaled + r0);
    const v y1 = lanes::load(y_scaled + r0 + width);
    v sum0[ncols];
    v sum1[ncols];
    for (int32_t c = 0; c < ncols; ++c) sum0[c] = sum1[c] = lanes::zero();
    for (int32_t l = 0; l < modes.count; ++l) {
      const v sin_angle = lanes::broadcast(modes.sin_angle[l]);
      const v cos_angle_l = lanes::broadcast(cos_angle[l]);
      const v k = lanes::broadcast(modes.wave_number[l]);
      const v phase = lanes::broadcast(modes.phase[l]);
      v s0[ncols];
      v s1[ncols];
      v pad0 = lanes::zero();
      v pad1 = lanes::zero();
      const bool same0 =
          group_arguments<lanes, ncols, padding_argument>(y0, sin_angle, cos_angle_l, k, phase, x_scaled, s0, pad0);
      const bool same1 =
          group_arguments<lanes, ncols, padding_argument>(y1, sin_angle, cos_angle_l, k, phase, x_scaled, s1, pad1);
      if (same0 && same1) [[likely]] {
        for (int32_t c = 0; c < ncols; ++c) {
          sum0[c] = lanes::add(sum0[c], lanes::cos(s0[c]));
          sum1[c] = lanes::add(sum1[c], lanes::cos(s1[c]));
        }
        continue;
      }
      v values[ncols];
      for (int32_t c = 0; c < ncols; ++c) values[c] = lanes::cos(s0[c]);
      if (!same0) row_vector_cosines<lanes, ncols, padding_argument>(s0, pad0, values);
      for (int32_t c = 0; c < ncols; ++c) sum0[c] = lanes::add(sum0[c], values[c]);
      for (int32_t c = 0; c < ncols; ++c) values[c] = lanes::cos(s1[c]);
      if (!same1) row_vector_cosines<lanes, ncols, padding_argument>(s1, pad1, values);
      for (int32_t c = 0; c < ncols; ++c) sum1[c] = lanes::add(sum1[c], values[c]);
    }
    for (int32_t c = 0; c < ncols; ++c) {
      lanes::store(sums + static_cast<int64_t>(c) * row_count + r0, sum0[c]);
      lanes::store(sums + static_cast<int64_t>(c) * row_count + r0 + width, sum1[c]);
    }
  }
}

template <class lanes, int32_t columns = 1>
void sum_narrow_vector(const mode_terms& modes, const double* cos_angle, const double* x_scaled, int32_t ncols,
                       const double* y_scaled, int32_t row_count, double* sums) {
  if constexpr (columns < lanes::width) {
    if (ncols > columns) {
      sum_narrow_vector<lanes, columns + 1>(modes, cos_angle, x_scaled, ncols, y_scaled, row_count, sums);
      return;
    }
  }
  // The row kernel's first vector of a row holds its ncols cells and, when
  // they do not fill it, padding cells at x = 0, whose arguments also steer
  // the reduction. A column at x = 0 already has the padding's argument
  // (up to the sign of a zero), so then the padding adds nothing.
  bool padding_argument = columns < lanes::width;
  for (int32_t c = 0; c < columns; ++c) {
    if (x_scaled[c] == 0.0) padding_argument = false;
  }
  if (padding_argument) {
    sum_narrow_columns<lanes, columns, true>(modes, cos_angle, x_scaled, y_scaled, row_count, sums);
  } else {
    sum_narrow_columns<lanes, columns, false>(modes, cos_angle, x_scaled, y_scaled, row_count, sums);
  }
}
