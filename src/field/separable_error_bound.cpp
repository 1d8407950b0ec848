#include "field/separable_error_bound.h"

#include "field/separable_kernel.h"

separable_error_bound make_separable_error_bound(const double* sin_angle, const double* cos_angle,
                                                 const double* wave_number, const double* phase, int32_t mode_count,
                                                 double amplitude, double scale) {
  constexpr double u = 0x1p-53;
  constexpr double slack = 1.0 + 1e-5;
  const double m = separable_sample_period;
  const double n = mode_count;
  double ks = 0.0;
  double kc = 0.0;
  double phi = 0.0;
  for (int32_t l = 0; l < mode_count; ++l) {
    ks += std::fabs(wave_number[l] * sin_angle[l]);
    kc += std::fabs(wave_number[l] * cos_angle[l]);
    phi += std::fabs(phase[l]);
  }
  // F u (...) / (1 - N u), (1 + u) of step 7 and (1 + 4u) of step 8: the
  // slack holds the three factors.
  const double on_sum = scale * slack * u * amplitude;
  separable_error_bound b;
  b.constant = on_sum * (2.0 * phi + (11.0 * separable_safety_factor + 1.0) * n + 1.5 * (n + m) * (m + 1.0));
  b.per_x = on_sum * 6.0 * ks;
  b.per_y = on_sum * 6.0 * kc;
  b.per_sample = on_sum * 3.0 * m;
  // 2u (1 + u) |v| from step 7, 2u |v| from step 8, a u to spare.
  b.per_value = scale * slack * 5.0 * u;
  return b;
}
