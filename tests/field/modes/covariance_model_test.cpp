#include "field/modes/covariance_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each radius is the inverse of its law's radial distribution function:
// the share of modes beyond rho is U.
TEST(CovarianceModel, RadiusInvertsTheRadialLaw) {
  const struct {
    covariance_law law;
    double nu;
  } laws[] = {{covariance_law::gaussian, 0},
              {covariance_law::exponential, 0},
              {covariance_law::matern, 0.5},
              {covariance_law::matern, 0.2},
              {covariance_law::matern, 3.0}};
  for (const auto& l : laws) {
    for (double u : {2.5e-7, 0.01, 0.3, 0.5, 0.9, 0.999}) {
      const double rho = mode_radius(l.law, l.nu, u);
      double beyond = 0;
      switch (l.law) {
        case covariance_law::gaussian: beyond = std::exp(-rho * rho / 4); break;
        case covariance_law::exponential: beyond = 1 / std::sqrt(1 + rho * rho); break;
        default: beyond = std::pow(1 + rho * rho, -l.nu); break;
      }
      EXPECT_NEAR(beyond / u, 1.0, 1e-8) << static_cast<int>(l.law) << " nu " << l.nu << " U " << u;
      EXPECT_TRUE(std::isfinite(rho));
    }
    EXPECT_EQ(mode_radius(l.law, l.nu, 1.0), 0.0);  // U = 1 - u with u = 0
  }
  // nu = 1/2 is the exponential law.
  EXPECT_NEAR(mode_radius(covariance_law::matern, 0.5, 0.37), mode_radius(covariance_law::exponential, 0, 0.37),
              1e-14);
  // The least nu at the generator's smallest U keeps the radius finite.
  EXPECT_TRUE(std::isfinite(mode_radius(covariance_law::matern, least_matern_nu, 2.5e-7)));
}

TEST(CovarianceModel, LengthsInCells) {
  covariance_model m;
  m.length_x = 250;
  m.length_y = -0.1;
  m.cell_size = 25;
  m.map_units = true;
  model_frame f = make_model_frame(m, 1001);
  EXPECT_EQ(f.length_x, 10.0);
  EXPECT_EQ(f.length_y, -0.1 / 25);
  m.map_units = false;
  f = make_model_frame(m, 1001);
  EXPECT_EQ(f.length_x, 250000.0);  // N - 1 cell widths each
  EXPECT_EQ(f.length_y, -0.1 * 1000);
}

// The pair turns the wave vector (xi, eta) of the model's own frame by the
// angle: its components along and across the turned x axis are xi and eta.
TEST(CovarianceModel, CoefficientPairTurnsCounterclockwise) {
  covariance_model m;
  m.map_units = true;
  m.cell_size = 1;
  m.length_x = 4;
  m.length_y = 0.5;
  const double rho = 1.7, st = 0.6, ct = -0.8;
  const double xi = rho * st / 4, eta = rho * ct / 0.5;
  for (double angle : {0.0, 30.0, 90.0, 200.0, -45.0, 720.0 + 30.0}) {
    m.angle = angle;
    const model_frame f = make_model_frame(m, 500);
    const coefficient_pair p = mode_coefficients(f, rho, st, ct);
    const double a = angle * 3.141592653589793 / 180;
    EXPECT_NEAR(p.px * std::cos(a) + p.py * std::sin(a), xi, 1e-14) << angle;
    EXPECT_NEAR(-p.px * std::sin(a) + p.py * std::cos(a), eta, 1e-14) << angle;
  }
  // Quarter turns are exact: 90 degrees puts xi northward, eta westward.
  m.angle = 90;
  coefficient_pair p = mode_coefficients(make_model_frame(m, 500), rho, st, ct);
  EXPECT_EQ(p.px, -eta);
  EXPECT_EQ(p.py, xi);
  m.angle = -180;
  p = mode_coefficients(make_model_frame(m, 500), rho, st, ct);
  EXPECT_EQ(p.px, -xi);
  EXPECT_EQ(p.py, -eta);
}

// A full turn is no turn: every angle gives the pair of the one with its
// whole turns taken off toward 0, bit for bit, and the classic law at a
// whole number of turns is the original field.
TEST(CovarianceModel, WholeTurnsCountForNothing) {
  const struct {
    double angle;
    double within_a_turn;
  } table[] = {
      {0.0, 0.0},     {360.0, 0.0},    {-360.0, -0.0},     {720.0, 0.0},        {450.0, 90.0},
      {-630.0, -270.0}, {390.0, 30.0}, {-370.0, -10.0},    {-10.0, -10.0},      {-30.5, -30.5},
      {359.75, 359.75}, {1e17, 280.0}, {-1e17, -280.0},    {30.000000000000004, 30.000000000000004},
  };
  covariance_model m;
  for (const auto& k : table) {
    const double a = angle_within_a_turn(k.angle);
    EXPECT_EQ(a, k.within_a_turn) << k.angle;
    m.angle = k.angle;
    const model_frame turned = make_model_frame(m, 500);
    m.angle = k.within_a_turn;
    const model_frame reduced = make_model_frame(m, 500);
    EXPECT_EQ(turned.cos_angle, reduced.cos_angle) << k.angle;
    EXPECT_EQ(turned.sin_angle, reduced.sin_angle) << k.angle;
  }
  for (const double angle : {0.0, -0.0, 360.0, -360.0, 720.0}) {
    m.angle = angle;
    EXPECT_TRUE(is_original_field(m)) << angle;
  }
  for (const double angle : {90.0, 359.75, 1e-300, -1e-30}) {
    m.angle = angle;
    EXPECT_FALSE(is_original_field(m)) << angle;
  }
}

}  // namespace
