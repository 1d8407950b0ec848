// The certified separable synthesis: every cell's sum from the separable
// product (separable_kernel.h), each result proven by the error bound
// (separable_error_bound.h) to give the direct sum's written text, and the
// cells that cannot be proven recomputed by the direct sum, with the very
// bits the direct kernel gives them (refused_cells.h). The written file is
// the direct sum's, byte for byte.
#pragma once

#include <atomic>
#include <cstdint>

#include "field/direct/row_kernel.h"
#include "field/separable/separable_kernel.h"
#include "digits/cell_rows.h"
#include "digits/same_text.h"
#include "field/modes/cell_nugget.h"

struct certification_counts {
  std::atomic<int64_t> cells{0};     // computed by the certified method
  std::atomic<int64_t> refused{0};   // of those, recomputed by the direct sum
  std::atomic<int64_t> products{0};  // of those, proven by a second tier (scattered_products.h)
  std::atomic<int64_t> gaps{0};      // of those, proven with the direct sum's own arguments (the NUFFT's)
};

struct separable_problem {
  double** grid;
  int32_t ncols;
  int32_t nrows;
  int32_t mode_count;
  double amplitude;
  const double* x_scaled;     // a * x_c at index c - 1, padded with zeros to row_kernel_padding
  const double* y_scaled;     // b * y_r at index r - 1
  const double* sin_angle;    // modes at index l - 1
  const double* cos_angle;
  const double* wave_number;
  const double* phase;
  cell_transform transform;   // what the writer makes of each value
  double bound_scale;         // 1 in every run (see make_separable_error_bound)
  double product_bound_scale; // the same for a second tier's bound (scattered_products.h)
  double argument_bound_scale;  // the same for the NUFFT's bound with the direct sum's own arguments
  certification_counts* counts;  // null: not counted
  // With a nugget every grid entry holds the cell's b until its value is
  // written (cell_nugget.h).
  nugget_blend nugget{};
};

// The value written for cell (r, c) of spectral value v, the nugget added.
inline double final_value(const separable_problem& p, int32_t r, int32_t c, double v) {
  return blended(p.nugget, v, p.grid[r][c]);
}

// True when every spectral value in [lo, hi] gives cell (r, c) the same
// text, the nugget included.
inline bool same_final_text_between(const separable_problem& p, int32_t r, int32_t c, double lo, double hi) {
  return same_cell_text_between(final_value(p, r, c, lo), final_value(p, r, c, hi), p.transform);
}

// False when the product cannot be certified for this grid at all: a scale
// factor, the mean or the standard deviation not finite, a cosine argument
// that could leave the library's stated range (|x| <= 1e14), or no cell;
// and for a single row, where the direct sum is the cheaper of the two.
bool separable_applies(const separable_problem& p, double scale_x, double scale_y);

// Fills every cell of p.grid with the direct sum's value or one proven to
// give its text; prints one "." per row as each row is complete (not the
// final "\n"). Returns false, having computed and printed nothing, where
// its tables cannot be had.
[[nodiscard]] bool synthesize_separable(const separable_problem& p, const separable_kernels& kernels, int thread_count);
