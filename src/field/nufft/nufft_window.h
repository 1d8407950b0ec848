// The NUFFT's spreading window: a continuous Kaiser-Bessel window of
// half-width alpha = w / 2 with beta = pi w (1 - 1 / (2 sigma_fine)),
// sigma_fine = 2 the oversampling; its Fourier transform, and a bound on the
// tail of its aliases. All in long double: the weights stand for the
// positions they are evaluated at (nufft_bounds.cpp, B3).
#pragma once

#include <cstdint>

#include "field/nufft/nufft_spread.h"

namespace nufft {

inline constexpr long double alpha = nufft_window_width / 2;
inline constexpr int32_t alias_terms = 16;  // p = +-1 .. +-16 evaluated
inline constexpr long double pi_l = 3.141592653589793238462643383279502884L;
inline constexpr long double beta = pi_l * nufft_window_width * 0.75L;

// I0(z) - 1 by its power series: positive terms, no cancellation.
long double bessel_i0_minus_1(long double z);

// phi(y) = (I0(beta sqrt(1 - (y / alpha)^2)) - 1) / I0(beta) for |y| < alpha:
// continuous, 0 at the ends.
long double window(long double y);

// Its Fourier transform, integral phi(y) exp(-i xi y) dy.
long double window_transform(long double xi);

// sum over |p| > alias_terms of |phi^(xi - 2 pi p)| for |xi| <= pi.
long double alias_tail();

}  // namespace nufft
