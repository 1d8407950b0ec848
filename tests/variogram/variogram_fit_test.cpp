#include "variogram/variogram_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Classes whose gamma is the model's own at their lags: the fit must find
// the model again, whatever law it is.
std::vector<variogram_class> classes_of(const fitted_variogram& truth) {
  std::vector<variogram_class> classes;
  for (int k = 1; k <= 15; ++k) {
    const double lag = 37.0 * k - 11.0;
    classes.push_back({lag, fitted_gamma(truth, lag), 100 + 13 * k});
  }
  return classes;
}

TEST(VariogramFit, FindsTheModelItsClassesCameFrom) {
  const struct {
    covariance_law law;
    double nu;
    bool fit_nu;
  } table[] = {{covariance_law::exponential, 1.0, false},
               {covariance_law::spherical, 1.0, false},
               {covariance_law::gaussian, 1.0, false},
               {covariance_law::matern, 2.5, false},
               {covariance_law::matern, 0.7, true}};
  for (const auto& c : table) {
    fitted_variogram truth;
    truth.law = c.law;
    truth.nu = c.nu;
    truth.nugget = 0.05;
    truth.partial_sill = 0.9;
    truth.range = 180.0;
    fit_choices choices;
    choices.fit_nu = c.fit_nu;
    choices.nu = c.fit_nu ? 1.0 : c.nu;
    const fitted_variogram fit = fit_variogram(classes_of(truth), c.law, choices);
    ASSERT_TRUE(fit.fitted);
    EXPECT_NEAR(fit.range, 180.0, 180.0 * 1e-5) << static_cast<int>(c.law);
    EXPECT_NEAR(fit.partial_sill, 0.9, 1e-5) << static_cast<int>(c.law);
    EXPECT_NEAR(fit.nugget, 0.05, 1e-5) << static_cast<int>(c.law);
    EXPECT_NEAR(fit.nu, c.nu, c.nu * 1e-4) << static_cast<int>(c.law);
    EXPECT_LT(fit.objective, 1e-12);
  }
}

TEST(VariogramFit, SillsStayAtOrAboveZero) {
  // Falling semivariances would want a negative sill: the fit keeps the
  // sills at 0 or above instead, and without a nugget holds it at 0.
  std::vector<variogram_class> falling;
  for (int k = 1; k <= 10; ++k) falling.push_back({10.0 * k, 2.0 - 0.1 * k, 50});
  const fitted_variogram fit = fit_variogram(falling, covariance_law::exponential, {});
  ASSERT_TRUE(fit.fitted);
  EXPECT_GE(fit.nugget, 0.0);
  EXPECT_GE(fit.partial_sill, 0.0);
  fitted_variogram truth{covariance_law::exponential, 1.0, 0.3, 1.0, 50.0};
  fit_choices without;
  without.with_nugget = false;
  EXPECT_EQ(fit_variogram(classes_of(truth), covariance_law::exponential, without).nugget, 0.0);
  // A semivariance that rises without end has no range: the search runs
  // to its end and says so.
  std::vector<variogram_class> rising;
  for (int k = 1; k <= 12; ++k) rising.push_back({10.0 * k, 0.5 * k, 40});
  EXPECT_TRUE(fit_variogram(rising, covariance_law::spherical, {}).range_at_bound);
  EXPECT_FALSE(fit_variogram(classes_of(truth), covariance_law::exponential, {}).range_at_bound);
  // Fewer than three classes with pairs: nothing to fit.
  EXPECT_FALSE(fit_variogram({{10.0, 1.0, 5}, {20.0, 1.2, 0}, {30.0, 1.3, 9}}, covariance_law::exponential, {}).fitted);
}

}  // namespace
