// The spreading step of the NUFFT synthesis (nufft_synthesis.h): eight
// rows at once, each fine-grid point holding the eight rows' complex
// values side by side (16 doubles, the layout of eight interleaved FFTW
// transforms).
#pragma once

#include <cstdint>

inline constexpr int32_t nufft_window_width = 16;  // w: weights per mode
inline constexpr int32_t nufft_batch_rows = 8;     // rows spread and transformed together
inline constexpr int32_t nufft_point_doubles = 2 * nufft_batch_rows;

// For each mode i in order, for q < w: the point (start[i] + q) mod M gets
// weights[i w + q] * strengths[i] (16 lanes), compensated: grid holds the
// rounded sums, compensation the exact errors of each product and each
// sum, themselves added with one rounding each. running[j] gathers
// sum |grid value| over every operation of lane j (for the bound on those
// last roundings). start[i] lies in [0, M).
using nufft_spread_fn = void (*)(const double* strengths, const int32_t* start, const double* weights,
                                 int32_t mode_count, int32_t fine_size, double* grid, double* compensation,
                                 double* running);

// out = grid + compensation (one rounding a value; out may be grid), and
// the sum over the points of |out| per lane (16 sums).
using nufft_finish_fn = void (*)(const double* grid, const double* compensation, int32_t fine_size, double* out,
                                 double* norms);

#if defined(__x86_64__)
// AVX-512F, and AVX2 with fused multiply-add; call each only where the
// processor has its instructions. Either gives a bound-covered result.
void nufft_spread_avx512(const double* strengths, const int32_t* start, const double* weights, int32_t mode_count,
                         int32_t fine_size, double* grid, double* compensation, double* running);
void nufft_finish_avx512(const double* grid, const double* compensation, int32_t fine_size, double* out,
                         double* norms);
void nufft_spread_avx2(const double* strengths, const int32_t* start, const double* weights, int32_t mode_count,
                       int32_t fine_size, double* grid, double* compensation, double* running);
void nufft_finish_avx2(const double* grid, const double* compensation, int32_t fine_size, double* out,
                       double* norms);
#endif
