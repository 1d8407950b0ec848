// The mode-sum kernel: for each cell of one grid row, the sum over all modes
// of cos((sin(angle_l) * X + cos(angle_l) * Y) * k_l + phase_l), with X the
// cell's scaled column coordinate and Y the row's scaled row coordinate.
//
// Every variant forms each argument with the same rounded double operations
// in the same order and adds the cosines one at a time in increasing mode
// order from 0.0, so variants differ only where their cosines differ.
// Vector variants work across neighbouring cells, never across modes.
#pragma once

#include <cstdint>

// The modes as parallel tables, entry l for mode l (counted from 0 here).
struct mode_terms {
  const double* sin_angle;
  const double* wave_number;
  const double* phase;
  int32_t count;
};

// row_term[l] = cos(angle_l) * Y for the row at hand, made once per row.
// x_scaled[c] = a * x_c for the cells c = 0..cell_count-1.
// Writes the unscaled sums to sums[0..cell_count-1]. Both x_scaled and sums
// must have room for cell_count rounded up to a multiple of
// row_kernel_padding: vector variants compute whole blocks.
using row_kernel = void (*)(const mode_terms& modes, const double* row_term, const double* x_scaled,
                            int32_t cell_count, double* sums);

inline constexpr int32_t row_kernel_padding = 16;

// The reference: the platform's scalar cosine, one cell at a time.
void sum_row_scalar(const mode_terms& modes, const double* row_term, const double* x_scaled,
                    int32_t cell_count, double* sums);

#if defined(__x86_64__)
// Vector variants, each for one instruction set; call only where supported
// (see kernel_dispatch.h).
void sum_row_avx512(const mode_terms& modes, const double* row_term, const double* x_scaled,
                    int32_t cell_count, double* sums);
void sum_row_avx2(const mode_terms& modes, const double* row_term, const double* x_scaled,
                  int32_t cell_count, double* sums);
void sum_row_sse2(const mode_terms& modes, const double* row_term, const double* x_scaled,
                  int32_t cell_count, double* sums);
#endif
