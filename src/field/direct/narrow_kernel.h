// The direct sum for grids of a few columns, with rows in the vector lanes.
//
// The row kernel's vectors hold neighbouring cells of one row; a grid of one
// column fills one lane of each and wastes the rest, so it took many times
// as long as a grid of one row with the same cells. This kernel puts
// neighbouring rows of one column into the lanes instead, and still gives
// every cell the row kernel's bits.
//
// That needs care: the vector cosine chooses its argument reduction for the
// whole vector, not per lane. It takes the first when every lane is below
// 15 in magnitude and the second when every lane is below 1e14 (beyond that,
// a third); within one reduction every operation is lane by lane. The
// reductions agree almost always, but not always (-14.137166759776008 is
// one case), so a lane's bits depend on which reduction its vector took.
// For each mode the kernel therefore compares, lane by lane, the reduction
// the row kernel's vector of that row takes with the one its own vector
// takes; wherever one differs, it forms the row kernel's vectors of those
// rows and takes their lanes. Across the rows of a group the arguments move
// by a few thousandths at most, so that happens rarely.
#pragma once

#include <cstdint>

#include "field/direct/row_kernel.h"

// y_scaled[r] = b * y_r for the rows r = 0..row_count-1, the product the row
// kernel's caller forms; cos_angle[l] for mode l. row_count is a multiple of
// narrow_kernel_rows: the caller repeats its last row to fill the group.
// Writes the unscaled sum of row r, column c to sums[c * row_count + r].
//
// Only for ncols <= max_columns, and only where every cosine argument of
// the direct sum is finite and below 1e14 in magnitude (the callers check
// with cosine_arguments_below).
using narrow_sum = void (*)(const mode_terms& modes, const double* cos_angle, const double* x_scaled,
                            int32_t ncols, const double* y_scaled, int32_t row_count, double* sums);

struct narrow_kernel {
  narrow_sum sum;
  int32_t max_columns;  // the lanes of one of the row kernel's vectors
};

inline constexpr int32_t narrow_kernel_rows = 16;

#if defined(__x86_64__)
extern const narrow_kernel narrow_kernel_avx512;
extern const narrow_kernel narrow_kernel_avx2;
extern const narrow_kernel narrow_kernel_sse2;
#endif
