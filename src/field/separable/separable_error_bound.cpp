#include "field/separable/separable_error_bound.h"

#include <vector>

#include "field/separable/separable_kernel.h"

separable_error_bound make_separable_error_bound(const double* sin_angle, const double* cos_angle,
                                                 const double* wave_number, const double* phase, int32_t mode_count,
                                                 double amplitude, double scale) {
  constexpr double u = 0x1p-53;
  constexpr double slack = 1.0 + 1e-5;
  const double m = separable_sample_period;
  const double n = mode_count;
  // The directions and wave numbers enter through the side terms Cx, Cy.
  (void)sin_angle;
  (void)cos_angle;
  (void)wave_number;
  double phi = 0.0;
  for (int32_t l = 0; l < mode_count; ++l) phi += std::fabs(phase[l]);
  // F u (...) / (1 - N u), (1 + u) of step 7 and (1 + 4u) of step 8: the
  // slack holds the three factors.
  const double on_sum = scale * slack * u * amplitude;
  separable_error_bound b;
  b.constant = on_sum * (phi + (11.0 * separable_safety_factor + 1.0) * n + 1.5 * (n + m) * (m + 1.0));
  b.per_x = scale * slack * amplitude;
  b.per_y = scale * slack * amplitude;
  b.per_sample = on_sum * 3.0 * m;
  // 2u (1 + u) |v| from step 7, 2u |v| from step 8, a u to spare.
  b.per_value = scale * slack * 5.0 * u;
  return b;
}

void separable_side_terms(const separable_kernels& k, const double* coord, int32_t count, const double* factor,
                          const double* wave_number, const double* coef, const double* offset, int32_t mode_count,
                          double* out) {
  constexpr double u = 0x1p-53;
  // e_ks = fl(k st) - k st exactly, by one fused multiply-add per mode.
  std::vector<double> coef_error(static_cast<std::size_t>(mode_count));
  double most = 0.0;  // Ks or Kc
  for (int32_t l = 0; l < mode_count; ++l) {
    coef_error[l] = std::fabs(std::fma(wave_number[l], factor[l], -coef[l]));
    most += std::fabs(wave_number[l] * factor[l]);
  }
  k.argument_errors(coord, count, factor, wave_number, coef, coef_error.data(), offset, mode_count, out);
  for (int32_t i = 0; i < count; ++i) out[i] += 3.0 * u * most * std::fabs(coord[i]);
}
