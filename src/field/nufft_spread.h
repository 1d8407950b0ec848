// The spreading step of the NUFFT synthesis (nufft_synthesis.h): eight
// rows at once, each fine-grid point holding the eight rows' complex
// values side by side (16 doubles, the layout of eight interleaved FFTW
// transforms).
#pragma once

#include <cstdint>

inline constexpr int32_t nufft_window_width = 16;  // w: weights per mode
inline constexpr int32_t nufft_batch_rows = 8;     // rows spread and transformed together
inline constexpr int32_t nufft_point_doubles = 2 * nufft_batch_rows;

// For each mode i in order, for q < w: grid[(start[i] + q) mod M] +=
// weights[i w + q] * strengths[i] (16 lanes), each lane one fused
// multiply-add, one rounding. start[i] lies in [0, M). running[j] gathers
// sum |result| over every operation of lane j: the rounding errors of the
// lane total at most u running[j] (a fused multiply-add errs by at most
// u |its result|).
using nufft_spread_fn = void (*)(const double* strengths, const int32_t* start, const double* weights,
                                 int32_t mode_count, int32_t fine_size, double* grid, double* running);

// The sum over the grid of |value| per lane (16 sums), for the transform's
// error bound.
using nufft_lane_norms_fn = void (*)(const double* grid, int32_t fine_size, double* norms);

#if defined(__x86_64__)
// AVX2 with fused multiply-add; call only where the processor has both.
void nufft_spread_avx2(const double* strengths, const int32_t* start, const double* weights, int32_t mode_count,
                       int32_t fine_size, double* grid, double* running);
void nufft_lane_norms_avx2(const double* grid, int32_t fine_size, double* norms);
#endif
