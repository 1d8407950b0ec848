// Whether every cosine argument of the direct sum, and of the separable
// product's factors, is finite and safely below a magnitude.
#pragma once

#include <cstdint>

// The arguments are (sin(angle_l) * x + cos(angle_l) * y) * k_l + phase_l
// for x among x_scaled[0..ncols-1] and y among y_scaled[0..nrows-1], and
// the factors' k_l sin(angle_l) x and k_l cos(angle_l) y + phase_l, each
// within a few rounding errors of its exact value: a relative margin of
// 1e-6 covers them all.
bool cosine_arguments_below(double limit, const double* x_scaled, int32_t ncols, const double* y_scaled,
                            int32_t nrows, const double* sin_angle, const double* cos_angle,
                            const double* wave_number, const double* phase, int32_t mode_count);
