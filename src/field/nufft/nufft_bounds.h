// The NUFFT's per-cell error bound (derived at the top of
// nufft_bounds.cpp): its constants, the FFT step's error factor, and the
// bounds that take more than the first test, by the partial sums'
// binades and by the cell's own argument gaps.
#pragma once

#include <algorithm>
#include <cstdint>

#include "field/nufft/nufft_job.h"

namespace nufft {

inline constexpr double u = 0x1p-53;
inline constexpr double slack = 1.0 + 1e-5;
inline constexpr double fft_safety_factor = 2.0;

// B5: the FFT step's error factor eta for M points.
double fft_error_factor(int32_t m);

// Part A's S over one group of m modes: sum_{i=1..m} min(a + i, b + m - i)
// with a, b bounds on |P*| at the group's start and end (in units of the
// sum, not of the value: each cosine moves it by at most 1). The function
// rises then falls: at most its integral from 0 to m plus its largest value,
// itself at most a + b + m.
inline double group_partial_bound(double a, double b, double m) {
  const double x0 = std::clamp(0.5 * (b + m - a), 0.0, m);
  return a * x0 + 0.5 * x0 * x0 + (m - x0) * (b + m - 0.5 * (m + x0)) + (a + b + m);
}

// Part A's S of the cell (row dr of the batch, 0-based column c) by its
// partial sums' binades.
double binade_sums(const nufft_job& job, const nufft_scratch& s, int32_t dr, int32_t c);

// The bound with the direct sum's own arguments for the cell (r, c), both
// from 1, with value v: true where it proves the cell's text.
bool argument_gaps_prove(const nufft_job& job, int32_t r, int32_t c, double v, double e_first, double partials,
                         double fine);

}  // namespace nufft
