/*
 * Checks that fit_anisotropic_variogram recovers a known anisotropic model from lag cells filled
 * with that model's own semivariances, and that half_turn_angle folds angles into (-90, 90]. The
 * fit starts from a single isotropic length, so the two lengths and the angle must come from the
 * cells alone.
 */
#include "variogram/anisotropic_fit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Lag cells whose semivariances are a model's own, at every cell centre.
lag_cells cells_of(const fitted_variogram& model, double cutoff, double side) {
  lag_cells cells = empty_lag_cells(cutoff, side);
  for (int64_t r = 0; r <= cells.reach; ++r) {
    for (int64_t c = -cells.reach; c <= cells.reach; ++c) {
      const double hx = static_cast<double>(c) * side, hy = static_cast<double>(r) * side;
      // Only one of each lag and its opposite is added, and the origin is left out. Row 0 keeps
      // only positive columns, and lags beyond the cutoff are dropped.
      if ((r == 0 && c <= 0) || std::hypot(hx, hy) > cutoff) continue;
      // A sum of squared differences of 2 × 100 × γ over 100 pairs is what pairs whose
      // semivariance is the model's γ would give.
      add_to_lag_cells(cells, hx, hy, 100.0, 2.0 * 100.0 * fitted_gamma_at(model, hx, hy));
    }
  }
  return cells;
}

// When the shorter axis is given first, the lengths swap and the angle turns by a quarter turn.
// The Gaussian case's 10 degrees becomes 100, which folds to -80.
TEST(AnisotropicFit, RecoversTheLengthsAndTheAngle) {
  // Angles near the ends of (-90, 90] and axes given the wrong way round
  // (the shorter first) come back with the longer length as x.
  const struct {
    covariance_law law;
    double range, range_y, angle;
    double expected_range, expected_range_y, expected_angle;
  } cases[] = {
      {covariance_law::exponential, 80.0, 30.0, 30.0, 80.0, 30.0, 30.0},
      {covariance_law::spherical, 150.0, 60.0, -75.0, 150.0, 60.0, -75.0},
      {covariance_law::gaussian, 25.0, 70.0, 10.0, 70.0, 25.0, -80.0},
      {covariance_law::exponential, 50.0, 20.0, 89.0, 50.0, 20.0, 89.0},
      {covariance_law::matern, 60.0, 30.0, -40.0, 60.0, 30.0, -40.0},
  };
  for (const auto& k : cases) {
    fitted_variogram truth;
    truth.law = k.law;
    truth.nu = 1.5;
    truth.nugget = 0.1;
    truth.partial_sill = 0.9;
    truth.anisotropic = true;
    truth.range = k.range;
    truth.range_y = k.range_y;
    truth.angle_degrees = k.angle;
    const lag_classes classes{200.0, 200.0 / 15.0};
    const lag_cells cells = cells_of(truth, classes.cutoff, classes.width / 2.0);
    fitted_variogram start;
    start.law = k.law;
    // The starting length is the geometric mean of the two axes, for example sqrt(80 × 30) ≈ 49 in
    // the first case.
    start.range = std::sqrt(k.range * k.range_y);
    start.nu = 1.5;  // the isotropic fit's, which the search keeps
    fit_choices choices;
    const fitted_variogram fit = fit_anisotropic_variogram(cells, classes, start, choices, 2);
    ASSERT_TRUE(fit.fitted);
    EXPECT_NEAR(fit.range, k.expected_range, 1e-3 * k.expected_range) << k.angle;
    EXPECT_NEAR(fit.range_y, k.expected_range_y, 1e-3 * k.expected_range_y) << k.angle;
    EXPECT_NEAR(fit.angle_degrees, k.expected_angle, 0.05) << k.angle;
    EXPECT_NEAR(fit.nugget, 0.1, 1e-3);
    EXPECT_NEAR(fit.partial_sill, 0.9, 1e-3);
    EXPECT_FALSE(fit.range_at_bound);
  }
}

TEST(AnisotropicFit, AnglesComeInTheHalfTurn) {
  const struct {
    double in, out;
  } table[] = {{0.0, 0.0}, {90.0, 90.0}, {-90.0, 90.0}, {135.0, -45.0}, {-135.0, 45.0}, {270.0, 90.0}, {181.0, 1.0}};
  // -90 maps to 90 because the half turn is open at its lower end. 135 and 270 lose 180 to land
  // inside it.
  for (const auto& k : table) EXPECT_DOUBLE_EQ(half_turn_angle(k.in), k.out) << k.in;
}

}  // namespace
