#include "conditioning/correlation_table.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include <gtest/gtest.h>

namespace {

// The table stands in for the law's own function wherever conditioning
// evaluates it: it must agree to rounding at any distance, in every binade
// (the Matérn cusp at 0 included) and across the ends of the table. The
// references are closed forms where the law has one, else the law's own
// function.
TEST(CorrelationTable, AgreesWithTheLawAtEveryScale) {
  const struct {
    covariance_law law;
    double nu;
    std::function<double(double)> reference;
  } laws[] = {
      {covariance_law::classic, 1.0,
       [](double h) { return correlation_of_distance(covariance_law::classic, 1.0, h); }},
      {covariance_law::gaussian, 1.0, [](double h) { return std::exp(-h * h); }},
      {covariance_law::exponential, 1.0, [](double h) { return std::exp(-h); }},
      {covariance_law::matern, 0.5, [](double h) { return std::exp(-h); }},
      {covariance_law::matern, 1.5, [](double h) { return (1.0 + h) * std::exp(-h); }},
      {covariance_law::matern, 2.5, [](double h) { return (1.0 + h + h * h / 3.0) * std::exp(-h); }},
      {covariance_law::matern, 0.05,
       [](double h) { return correlation_of_distance(covariance_law::matern, 0.05, h); }},
      {covariance_law::matern, 20.0,
       [](double h) { return correlation_of_distance(covariance_law::matern, 20.0, h); }},
  };
  std::mt19937_64 generator(11);
  std::uniform_real_distribution<double> exponent(-40.0, 12.0);
  for (const auto& l : laws) {
    const correlation_table t = make_correlation_table({l.law, l.nu, model_frame{1.0, 1.0, 1.0, 0.0}});
    double worst = 0.0;
    double worst_h = 0.0;
    auto check = [&](double h) {
      const double error = std::fabs(tabled_correlation_of_distance(t, h) - l.reference(h));
      if (error > worst) {
        worst = error;
        worst_h = h;
      }
    };
    for (int i = 0; i < 100000; ++i) check(std::exp2(exponent(generator)));
    for (const double h : {0.0, std::ldexp(1.0, least_binade), std::ldexp(1.0, past_binade), 1.0, 2.0, 3.999999}) {
      check(h);
    }
    EXPECT_LE(worst, 1.5e-15) << static_cast<int>(l.law) << " nu " << l.nu << " at h " << worst_h;
  }
}

// The spherical law is a cubic below the range and 0 beyond, its second
// derivative jumping at the range: no polynomial through knots on both sides
// follows it, so its parts are evaluated, not tabulated, alone and nested
// (with scales that put ranges inside binades and on their ends), and the
// nugget belongs to lag 0 alone.
TEST(CorrelationTable, SphericalPartsAndTheNuggetAreExactAtEveryDistance) {
  const auto sph = [](double q) { return q < 1.0 ? 1.0 - 1.5 * q + 0.5 * q * q * q : 0.0; };
  const struct {
    std::vector<correlation_part> parts;
    std::function<double(double)> reference;
  } cases[] = {
      {{}, [&](double h) { return sph(h); }},
      {{{covariance_law::spherical, 0.3, 4.0}, {covariance_law::exponential, 0.5, 1.0}},
       [&](double h) { return h == 0.0 ? 1.0 : 0.3 * sph(h / 4.0) + 0.5 * std::exp(-h); }},
      {{{covariance_law::gaussian, 0.6, 2.5}, {covariance_law::spherical, 0.4, 0.7}},
       [&](double h) { return 0.6 * std::exp(-(h / 2.5) * (h / 2.5)) + 0.4 * sph(h / 0.7); }},
  };
  for (const auto& k : cases) {
    point_correlation c{covariance_law::spherical, 1.0, model_frame{1.0, 1.0, 1.0, 0.0}};
    c.parts = k.parts;
    const correlation_table t = make_correlation_table(c);
    double worst = 0.0;
    for (int i = 0; i <= 200000; ++i) {
      const double h = 6.0 * i / 200000.0;
      worst = std::max(worst, std::fabs(tabled_correlation_of_distance(t, h) - k.reference(h)));
      worst = std::max(worst, std::fabs(model_correlation(c, h) - k.reference(h)));
    }
    EXPECT_LE(worst, 2e-15) << k.parts.size() << " parts";
  }
}

TEST(CorrelationTable, TurnsAndStretchesOffsetsAsTheModelsFrameDoes) {
  covariance_model m;
  m.law = covariance_law::exponential;
  m.angle = 30.0;
  m.map_units = true;
  m.cell_size = 2.0;
  m.length_x = 16.0;
  m.length_y = 6.0;
  const point_correlation c{m.law, m.nu, make_model_frame(m, 500)};
  const correlation_table t = make_correlation_table(c);
  for (const auto& d : {std::pair{3.0, 1.0}, std::pair{-2.0, 4.0}, std::pair{5.0, -5.0}, std::pair{0.0, 0.0}}) {
    EXPECT_NEAR(tabled_correlation_at(t, d.first, d.second), correlation_at(c, d.first, d.second), 1e-15);
  }
}

}  // namespace
