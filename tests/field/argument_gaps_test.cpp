#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "field/kernel_dispatch.h"
#include "field/separable/separable_kernel.h"
#include "synthesis_fixtures.h"

namespace {

// The exact gap sum_l |s_l - theta_l|, theta_l = steps (hi + lo) + B_l, in
// quadruple precision: s_l and B_l are formed in doubles by the direct
// sum's and the tables' own operations, the rest is exact to 2^-112.
__float128 exact_gaps(const argument_gap_terms& t, double x, double y, double steps) {
  __float128 sum = 0;
  for (int32_t l = 0; l < t.count; ++l) {
    const double row_term = t.cos_angle[l] * y;
    const double s = (t.sin_angle[l] * x + row_term) * t.wave_number[l] + t.phase[l];
    const double b = std::fma(t.cos_coef[l], y, t.phase[l]);
    const __float128 theta = static_cast<__float128>(steps) * t.step_high[l] +
                             static_cast<__float128>(steps) * t.step_low[l] + static_cast<__float128>(b);
    const __float128 gap = static_cast<__float128>(s) - theta;
    sum += gap < 0 ? -gap : gap;
  }
  return sum;
}

// The kernel's bound holds the exact gaps, and is close to them (its
// roundings are of the gaps' size, not the arguments'): long and short
// arguments, steps from 0 to a wide grid, mode counts padded with zeros.
TEST(ArgumentGaps, TheKernelsBoundHoldsTheExactGapsClosely) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no certified kernel on this processor";
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const kernel_variant* k : variants) {
    for (double reach : {1.0, 1e3, 1e7}) {
      const int32_t modes = 96;
      std::vector<double> terms(7 * modes, 0.0);
      double* st = terms.data();
      double* ct = st + modes;
      double* wave = ct + modes;
      double* phase = wave + modes;
      double* cos_coef = phase + modes;
      double* high = cos_coef + modes;
      double* low = high + modes;
      const double a = reach / 999.0;
      for (int32_t l = 0; l < modes - 5; ++l) {  // the last five are padding
        const double angle = 3.14159 * unit(random);
        st[l] = std::sin(angle);
        ct[l] = std::cos(angle);
        wave[l] = 2.0 * unit(random);
        phase[l] = 3.14 * (unit(random) + 1.0);
        cos_coef[l] = wave[l] * ct[l];
        const long double omega = static_cast<long double>(wave[l]) * st[l] * a / 999.0L;
        high[l] = static_cast<double>(omega);
        low[l] = static_cast<double>(omega - high[l]);
      }
      const argument_gap_terms t{st, ct, wave, phase, cos_coef, high, low, modes};
      for (int32_t column : {1, 2, 500, 1000}) {
        for (double y : {0.0, 0.37 * reach, reach}) {
          const double steps = column - 1;
          const double x = steps / 999.0 * a;  // X_c as the original field forms it, near enough
          double high_sum = 0.0;
          for (int32_t l = 0; l < modes; ++l) high_sum += std::fabs(high[l]);
          // As the caller adds it: the kernel's sum and its roundings.
          const double u = 0x1p-53;
          const double bound = k->separable->argument_gaps(t, x, y, steps) * (1.0 + 5.0 * u) +
                               steps * 7.02 * u * u * high_sum;
          const auto exact = static_cast<double>(exact_gaps(t, x, y, steps));
          const std::string config = std::string(k->name) + " reach " + std::to_string(reach) + " column " +
                                     std::to_string(column) + " y " + std::to_string(y);
          // Up to the roundings of the kernel's own sums and of the
          // quadruple-precision reference.
          EXPECT_GE(bound * (1.0 + 1e-12) + 1e-25, exact) << config;
          EXPECT_LE(bound, exact * 1.001 + 1e-300) << config;
        }
      }
    }
  }
}

}  // namespace
