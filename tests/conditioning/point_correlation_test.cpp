#include "conditioning/point_correlation.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "conditioning/correlation_table.h"

namespace {

// The correlation kriging uses must be the one the modes give the field:
// averaged over many modes drawn as the field draws them (the radius laws
// of field/modes/covariance_model.h, the same frame), cos(px dx + py dy) tends to
// C at the offset, turned and anisotropic alike.
TEST(PointCorrelation, IsTheModesCorrelationForEveryLawTurnedAndStretched) {
  covariance_model m;
  m.angle = 30.0;
  m.map_units = true;
  m.cell_size = 2.0;
  m.length_x = 16.0;  // 8 cells
  m.length_y = 6.0;   // 3 cells
  const model_frame frame = make_model_frame(m, 500);
  const struct {
    covariance_law law;
    double nu;
  } laws[] = {{covariance_law::classic, 1.0},
              {covariance_law::gaussian, 1.0},
              {covariance_law::exponential, 1.0},
              {covariance_law::matern, 0.7},
              {covariance_law::matern, 2.5}};
  const double offsets[][2] = {{3.0, 1.0}, {-2.0, 4.0}, {5.0, -5.0}, {0.0, 2.0}, {6.0, 3.5}};
  constexpr int modes = 400000;
  for (const auto& k : laws) {
    std::mt19937_64 generator(17);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> normal;
    double sums[5] = {};
    for (int l = 0; l < modes; ++l) {
      const double theta = uniform(generator) * 6.28318530718;
      const double radius = k.law == covariance_law::classic ? normal(generator)
                                                             : mode_radius(k.law, k.nu, 1.0 - uniform(generator));
      const coefficient_pair pair = mode_coefficients(frame, radius, std::sin(theta), std::cos(theta));
      for (int i = 0; i < 5; ++i) sums[i] += std::cos(pair.px * offsets[i][0] + pair.py * offsets[i][1]);
    }
    const point_correlation c{k.law, k.nu, frame};
    for (int i = 0; i < 5; ++i) {
      // Each cosine has a variance of at most 1/2 (0.0011 a standard error).
      EXPECT_NEAR(sums[i] / modes, correlation_at(c, offsets[i][0], offsets[i][1]), 0.0055)
          << static_cast<int>(k.law) << " nu " << k.nu << " offset " << i;
    }
  }
}

TEST(PointCorrelation, LawsAgreeWithTheirClosedFormsAndLimits) {
  for (const double h : {0.0, 1e-8, 0.3, 1.0, 2.5, 8.0, 40.0}) {
    // Matern with nu = 1/2 is the exponential; its h -> 0 limit is 1.
    EXPECT_NEAR(correlation_of_distance(covariance_law::matern, 0.5, h), std::exp(-h), 1e-12) << h;
    EXPECT_NEAR(correlation_of_distance(covariance_law::matern, 1.5, h), (1.0 + h) * std::exp(-h), 1e-12) << h;
    // classic: the average over directions of exp(-(h cos t)^2 / 2), by the
    // trapezoid rule, exact to rounding for this periodic integrand.
    double mean = 0.0;
    constexpr int steps = 2000;
    for (int i = 0; i < steps; ++i) {
      const double c = std::cos(2.0 * M_PI * i / steps) * h;
      mean += std::exp(-0.5 * c * c) / steps;
    }
    EXPECT_NEAR(correlation_of_distance(covariance_law::classic, 1.0, h), mean, 1e-12) << h;
  }
  // Far out (h^2 / 4 beyond 600) the classic law takes the asymptotic
  // series of exp(-q) I0(q); it agrees with the library's Bessel function
  // where that is still finite.
  for (const double q : {600.5, 650.0, 699.0}) {
    EXPECT_NEAR(correlation_of_distance(covariance_law::classic, 1.0, std::sqrt(4.0 * q)) /
                    (std::exp(-q) * std::cyl_bessel_i(0.0, q)),
                1.0, 1e-11)
        << q;
  }
  EXPECT_EQ(correlation_of_distance(covariance_law::matern, 0.7, 1e4), 0.0);
}

// The nugget alone is white noise, whatever the law word's default and the
// lengths (even 0): 1 at lag 0, 0 a hair away, in the formula and the table.
TEST(PointCorrelation, TheNuggetAloneIsWhiteNoise) {
  for (const double length : {30.0, 0.0}) {
    covariance_model m;  // law classic, as the words leave it
    m.nugget_share = 1.0;
    m.map_units = true;
    m.cell_size = 10.0;
    m.length_x = length;
    m.length_y = length;
    const point_correlation c = make_point_correlation(m, 500);
    const correlation_table t = make_correlation_table(c);
    EXPECT_EQ(correlation_at(c, 0.0, 0.0), 1.0) << length;
    EXPECT_EQ(tabled_correlation_at(t, 0.0, 0.0), 1.0) << length;
    for (const double d : {1e-12, 0.5, 1.0, 3.0, 1e6}) {
      EXPECT_EQ(correlation_at(c, d, 0.0), 0.0) << length << " " << d;
      EXPECT_EQ(tabled_correlation_at(t, 0.0, -d), 0.0) << length << " " << d;
    }
  }
}

}  // namespace
