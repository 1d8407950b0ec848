#include "field/modes/spherical_radius.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double pi = 3.141592653589793;

TEST(SphericalRadius, SineIntegralMatchesKnownValues) {
  // Si(x) to 17 digits (mpmath at 30 digits).
  const struct {
    double x;
    double si;
  } table[] = {{0.0, 0.0},
               {0.5, 0.4931074180430667},
               {1.0, 0.9460830703671830},
               {2.0, 1.6054129768026948},
               {5.0, 1.5499312449446741},
               {10.0, 1.6583475942188740},
               {100.0, 1.5622254668890563}};
  for (const auto& c : table) EXPECT_NEAR(sine_integral(c.x), c.si, 3e-15) << c.x;
  // The tail is computed apart from Si where Si is near pi / 2, to a few
  // bits relative (mpmath).
  const struct {
    double x;
    double tail;
  } tails[] = {{1e4, -9.5218591065296491e-5}, {1e6, 9.3675177753776911e-7}, {1.5e7, 4.0402715096819163e-8}};
  for (const auto& c : tails) EXPECT_NEAR(sine_integral_tail(c.x) / c.tail, 1.0, 1e-13) << c.x;
  // Both forms meet at 2 without a step.
  EXPECT_NEAR(sine_integral(std::nextafter(2.0, 0.0)), sine_integral(2.0), 1e-15);
}

// The inversion solves S3(k / 2) = U to the last few bits, at every scale
// of U the generator gives (multiples of 2.5e-7).
TEST(SphericalRadius, WaveNumberInvertsTheTail) {
  EXPECT_EQ(spherical_wave_number(1.0), 0.0);
  double previous = 0.0;
  for (double U = 1.0 - 2.5e-7; U > 1e-7; U *= 0.93) {
    const double u = spherical_wave_number(U) / 2.0;
    const double tail = spherical_tail(u);
    if (U >= 0.5) {
      EXPECT_NEAR(tail, U, 4e-15) << U;
    } else {
      EXPECT_NEAR(tail / U, 1.0, 4e-15) << U;
    }
    EXPECT_GT(u, previous) << U;  // the radius grows as U falls
    previous = u;
  }
  // The heavy tail: P(k > K) ~ 6 / (pi K).
  EXPECT_NEAR(spherical_wave_number(2.5e-7) * 2.5e-7 * pi / 6.0, 1.0, 1e-5);
}

// The law as a whole: averaged over U (midpoints of a fine grid) and over
// the polar angle, the section's covariance sin(k h) / (k h) is
// 1 - 1.5 h + 0.5 h^3 below the range and 0 beyond; a range 5 % off is
// far outside the tolerance.
TEST(SphericalRadius, SectionHasTheSphericalCovariance) {
  constexpr int draws = 200000;
  const double lags[] = {0.1, 0.3, 0.5, 0.8, 1.0, 1.3, 2.0};
  double sums[7] = {};
  for (int i = 0; i < draws; ++i) {
    const double k = spherical_wave_number((i + 0.5) / draws);
    for (int j = 0; j < 7; ++j) {
      const double kh = k * lags[j];
      sums[j] += kh == 0.0 ? 1.0 : std::sin(kh) / kh;
    }
  }
  for (int j = 0; j < 7; ++j) {
    const double h = lags[j];
    const double c = h < 1.0 ? 1.0 - 1.5 * h + 0.5 * h * h * h : 0.0;
    const double longer = h < 1.05 ? 1.0 - 1.5 * h / 1.05 + 0.5 * std::pow(h / 1.05, 3) : 0.0;
    EXPECT_NEAR(sums[j] / draws, c, 2e-4) << h;
    if (h > 0.2 && h < 1.0) {
      EXPECT_GT(std::fabs(longer - c), 5e-3) << h;
    }
  }
  // The projection: sin(psi) from V, 1 at V = 1 and 0 at the pole (V -> 0).
  EXPECT_EQ(spherical_radius(0.5, 1.0), spherical_wave_number(0.5));
  EXPECT_EQ(spherical_radius(1.0, 0.3), 0.0);
  EXPECT_LT(spherical_radius(0.5, 1e-6), 2e-3 * spherical_wave_number(0.5));
}

}  // namespace
