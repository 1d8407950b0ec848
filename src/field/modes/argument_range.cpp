/*
 * Bounds every cosine argument by taking each mode's worst case over the largest coordinate
 * magnitudes, then compares that bound with the limit.
 */
#include "field/modes/argument_range.h"

#include <algorithm>
#include <cmath>

bool cosine_arguments_below(double limit, const double* x_scaled, int32_t ncols, const double* y_scaled,
                            int32_t nrows, const double* sin_angle, const double* cos_angle,
                            const double* wave_number, const double* phase, int32_t mode_count) {
  double x_max = 0.0;
  double y_max = 0.0;
  for (int32_t c = 0; c < ncols; ++c) {
    // The check is made here because std::max(x_max, NaN) keeps x_max, so the maximum alone would
    // not catch a NaN.
    if (!std::isfinite(x_scaled[c])) return false;
    x_max = std::max(x_max, std::fabs(x_scaled[c]));
  }
  for (int32_t r = 0; r < nrows; ++r) {
    if (!std::isfinite(y_scaled[r])) return false;
    y_max = std::max(y_max, std::fabs(y_scaled[r]));
  }
  for (int32_t l = 0; l < mode_count; ++l) {
    const double largest = std::fabs(wave_number[l]) *
                               (std::fabs(sin_angle[l]) * x_max + std::fabs(cos_angle[l]) * y_max) +
                           std::fabs(phase[l]);
    // The negated comparison also fails a NaN bound. For example, a bound of exactly 100 against a
    // limit of 100 fails, since 100.0001 exceeds it.
    if (!(largest * (1.0 + 1e-6) <= limit)) return false;
  }
  return true;
}
