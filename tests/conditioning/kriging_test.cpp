/*
 * Checks the kriging system against a separate solve: factor_kriging_system must succeed first,
 * then solve_kriging_weights, kriging_estimate, kriging_variance and kriging_variances all read
 * the factored system. solve_primal answers the same question directly, by long-double elimination
 * on the full bordered matrix for each target, and the tests compare estimates and variances from
 * both. make_scene supplies a correlation frame and seeded random data. Further tests cover nested
 * structures with a nugget, exact interpolation at the data, the limits far from every point, a
 * near-duplicate pair that makes factoring fail, and an empty data set.
 */
#include "conditioning/kriging.h"

#include <cmath>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// An independent solve: the primal kriging system for one target, by
// Gaussian elimination with partial pivoting in long double. Simple:
// R lambda = c. Ordinary: [R 1; 1' 0] [lambda; mu] = [c; 1].
struct primal {
  // One weight per datum, in the order of the points passed in.
  std::vector<long double> lambda;
  // Stays 0 for simple kriging, which has no constraint row; ordinary kriging takes it from row n.
  long double mu = 0.0L;
};

// Builds an m by m+1 augmented matrix with the right-hand side in column m, then reduces it
// Gauss-Jordan style so that only the diagonal is left; e.g. 25 ordinary points give m = 26 and a
// 26 x 27 matrix.
primal solve_primal(const std::function<double(double, double)>& covariance, const std::vector<kriging_point>& p,
                    kriging_kind kind, double x, double y) {
  const std::size_t n = p.size();
  const std::size_t m = kind == kriging_kind::ordinary ? n + 1 : n;
  std::vector<std::vector<long double>> a(m, std::vector<long double>(m + 1, 0.0L));
  for (std::size_t i = 0; i < n; ++i) {
    // Every entry is evaluated, so the matrix is symmetric only as far as the covariance is
    // symmetric.
    for (std::size_t j = 0; j < n; ++j) a[i][j] = covariance(p[i].x - p[j].x, p[i].y - p[j].y);
    a[i][m] = covariance(x - p[i].x, y - p[i].y);
    // The border of ones at index n leaves a[n][n] at zero, which is why the loop below pivots.
    if (m > n) a[i][n] = a[n][i] = 1.0L;
  }
  // The constraint that the weights sum to 1.
  if (m > n) a[n][m] = 1.0L;
  for (std::size_t col = 0; col < m; ++col) {
    // Only rows at or below col are candidates; the rows above already hold earlier pivots.
    std::size_t best = col;
    for (std::size_t r = col + 1; r < m; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[best][col])) best = r;
    }
    std::swap(a[col], a[best]);
    // Eliminates above the pivot as well as below, so no back substitution follows.
    for (std::size_t r = 0; r < m; ++r) {
      if (r == col) continue;
      const long double f = a[r][col] / a[col][col];
      // Starting at col is enough: every earlier column of the pivot row is already zero.
      for (std::size_t c = col; c <= m; ++c) a[r][c] -= f * a[col][c];
    }
  }
  primal out;
  // The diagonal is never scaled to 1, so each unknown is its right-hand side over its pivot.
  for (std::size_t i = 0; i < n; ++i) out.lambda.push_back(a[i][m] / a[i][i]);
  if (m > n) out.mu = a[n][m] / a[n][n];
  return out;
}

struct scene {
  point_correlation correlation;
  std::vector<kriging_point> points;
  std::vector<double> values;
};

// Seeded, so each call with the same arguments gives the same scene; the values have mean 1.5, not
// 0, so simple and ordinary estimates differ.
scene make_scene(covariance_law law, double nu, double angle, int count, unsigned seed) {
  covariance_model m;
  m.law = law;
  m.nu = nu;
  m.angle = angle;
  m.map_units = true;
  m.cell_size = 1.0;
  m.length_x = 12.0;
  m.length_y = 5.0;
  scene s{{law, nu, make_model_frame(m, 500)}, {}, {}};
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> where(0.0, 40.0);
  std::normal_distribution<double> value(1.5, 2.0);
  for (int i = 0; i < count; ++i) {
    s.points.push_back({where(generator), where(generator)});
    s.values.push_back(value(generator));
  }
  return s;
}

TEST(Kriging, DualFormMatchesAnIndependentPrimalSolveForEveryLawAndKind) {
  const struct {
    covariance_law law;
    double nu;
    double angle;
  } cases[] = {{covariance_law::classic, 1.0, 0.0},
               {covariance_law::gaussian, 1.0, 25.0},
               {covariance_law::exponential, 1.0, -40.0},
               {covariance_law::matern, 0.8, 120.0}};
  // The last two targets lie outside the 0..40 square of the data.
  const double targets[][2] = {{3.0, 7.0}, {20.0, 20.0}, {39.5, 1.0}, {-15.0, 55.0}, {100.0, -30.0}};
  for (const auto& k : cases) {
    const scene s = make_scene(k.law, k.nu, k.angle, 25, 5);
    for (const kriging_kind kind : {kriging_kind::simple, kriging_kind::ordinary}) {
      kriging_system system;
      kriging_failure failure;
      ASSERT_TRUE(factor_kriging_system(s.correlation, kind, s.points, system, failure));
      const kriging_weights w = solve_kriging_weights(system, s.values);
      // One scratch buffer is passed to every variance call for this system.
      std::vector<double> scratch;
      for (const auto& t : targets) {
        const primal p = solve_primal([&](double dx, double dy) { return correlation_at(s.correlation, dx, dy); },
                                      s.points, kind, t[0], t[1]);
        long double estimate = 0.0L;
        long double explained = 0.0L;
        for (std::size_t i = 0; i < s.points.size(); ++i) {
          estimate += p.lambda[i] * s.values[i];
          // The part of the variance the data explain, lambda'c.
          explained += p.lambda[i] * correlation_at(s.correlation, t[0] - s.points[i].x, t[1] - s.points[i].y);
        }
        // Ordinary: the variance is 1 - lambda'c - mu (mu the multiplier).
        const double variance = static_cast<double>(1.0L - explained - p.mu);
        const std::string where = std::to_string(static_cast<int>(k.law)) +
                                  (kind == kriging_kind::simple ? " simple at " : " ordinary at ") +
                                  std::to_string(t[0]) + "," + std::to_string(t[1]);
        EXPECT_NEAR(kriging_estimate(system, w, t[0], t[1]), static_cast<double>(estimate), 1e-9) << where;
        // The reference is clamped at zero, so long-double rounding just below 0 still matches a
        // variance of 0.
        EXPECT_NEAR(kriging_variance(system, t[0], t[1], scratch), std::max(variance, 0.0), 1e-9) << where;
      }
      // The block form, all the targets at once, agrees with the one-point form.
      std::vector<kriging_point> at;
      for (const auto& t : targets) at.push_back({t[0], t[1]});
      std::vector<double> variances(at.size());
      // The block form fills one variance per target; the tolerance is tighter because both sides
      // come from the same factored system.
      kriging_variances(system, at.data(), at.size(), variances.data(), scratch);
      for (std::size_t j = 0; j < at.size(); ++j) {
        EXPECT_NEAR(variances[j], kriging_variance(system, at[j].x, at[j].y, scratch), 1e-13) << j;
      }
    }
  }
}

// Nested structures and a nugget, against the formula written out here:
// C(0) = 1, C(h) = 0.5 exp(-h) + 0.3 sph(h / 3) for h > 0 (the nugget's
// 0.2 at lag 0 alone). Kriging then passes through each datum at its own
// place, with no variance there, and smooths elsewhere.
TEST(Kriging, NestedStructuresAndANuggetAreTheirCovariance) {
  covariance_model m;
  m.law = covariance_law::exponential;
  m.structures = {{covariance_law::exponential, 0.5, 1.0}, {covariance_law::spherical, 0.3, 3.0}};
  // 0.5 + 0.3 + 0.2 makes C(0) = 1.
  m.nugget_share = 0.2;
  m.angle = 35.0;
  m.map_units = true;
  m.cell_size = 1.0;
  m.length_x = 12.0;
  m.length_y = 5.0;
  const point_correlation pc = make_point_correlation(m, 500);
  // Returns 1 only at exactly zero scaled distance, so the reference drops by the nugget's 0.2 at
  // any other lag.
  const auto covariance = [&](double dx, double dy) {
    const double h = scaled_distance(pc.frame, dx, dy);
    if (h == 0.0) return 1.0;
    const double q = h / 3.0;
    return 0.5 * std::exp(-h) + 0.3 * (q < 1.0 ? 1.0 - 1.5 * q + 0.5 * q * q * q : 0.0);
  };
  std::mt19937_64 generator(21);
  std::uniform_real_distribution<double> where(0.0, 40.0);
  std::normal_distribution<double> value(0.0, 1.0);
  std::vector<kriging_point> points;
  std::vector<double> values;
  for (int i = 0; i < 30; ++i) {
    points.push_back({where(generator), where(generator)});
    values.push_back(value(generator));
  }
  for (const kriging_kind kind : {kriging_kind::simple, kriging_kind::ordinary}) {
    kriging_system system;
    kriging_failure failure;
    ASSERT_TRUE(factor_kriging_system(pc, kind, points, system, failure));
    const kriging_weights w = solve_kriging_weights(system, values);
    std::vector<double> scratch;
    // The third target sits 1e-3 from point 4, close enough that only the nugget keeps it from
    // matching the datum.
    for (const auto& t : {std::pair{3.0, 7.0}, std::pair{20.0, 20.0}, std::pair{points[4].x + 1e-3, points[4].y},
                          std::pair{55.0, -10.0}}) {
      const primal p = solve_primal(covariance, points, kind, t.first, t.second);
      long double estimate = 0.0L;
      long double explained = 0.0L;
      for (std::size_t i = 0; i < points.size(); ++i) {
        estimate += p.lambda[i] * values[i];
        explained += p.lambda[i] * covariance(t.first - points[i].x, t.second - points[i].y);
      }
      EXPECT_NEAR(kriging_estimate(system, w, t.first, t.second), static_cast<double>(estimate), 1e-9);
      EXPECT_NEAR(kriging_variance(system, t.first, t.second, scratch),
                  std::max(static_cast<double>(1.0L - explained - p.mu), 0.0), 1e-9);
    }
    // At a datum's own place: the datum, no variance; a hair away, the
    // nugget's share of the variance at least.
    EXPECT_NEAR(kriging_estimate(system, w, points[4].x, points[4].y), values[4], 1e-9);
    EXPECT_NEAR(kriging_variance(system, points[4].x, points[4].y, scratch), 0.0, 1e-9);
    // A hair away the datum no longer carries the nugget, so at least that 0.2 of the variance
    // comes back.
    EXPECT_GT(kriging_variance(system, points[4].x + 1e-3, points[4].y, scratch), 0.2);
  }
}

TEST(Kriging, HonoursTheDataWithNoVarianceThere) {
  const scene s = make_scene(covariance_law::exponential, 1.0, 10.0, 40, 9);
  for (const kriging_kind kind : {kriging_kind::simple, kriging_kind::ordinary}) {
    kriging_system system;
    kriging_failure failure;
    ASSERT_TRUE(factor_kriging_system(s.correlation, kind, s.points, system, failure));
    const kriging_weights w = solve_kriging_weights(system, s.values);
    std::vector<double> scratch;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
      EXPECT_NEAR(kriging_estimate(system, w, s.points[i].x, s.points[i].y), s.values[i], 1e-9) << i;
      EXPECT_NEAR(kriging_variance(system, s.points[i].x, s.points[i].y, scratch), 0.0, 1e-9) << i;
    }
    // Far from every point simple kriging returns the known mean (0 here)
    // with the full variance; ordinary its estimated mean, with a little
    // more for that estimate's own error.
    EXPECT_NEAR(kriging_estimate(system, w, 1e6, 1e6), kind == kriging_kind::simple ? 0.0 : w.mean, 1e-12);
    const double far = kriging_variance(system, 1e6, 1e6, scratch);
    if (kind == kriging_kind::simple) {
      EXPECT_DOUBLE_EQ(far, 1.0);
    } else {
      // Ordinary kriging adds the error of its own mean estimate on top of the full variance 1.
      EXPECT_GT(far, 1.0);
      EXPECT_NEAR(far, 1.0 + 1.0 / system.ones_norm, 1e-12);
    }
  }
}

TEST(Kriging, ANearlySingularSystemNamesItsClosestPair) {
  // The Gaussian model is so smooth that two points a millionth of a
  // length apart make R singular to working precision.
  scene s = make_scene(covariance_law::gaussian, 1.0, 0.0, 12, 3);
  // Moves point 7 a millionth along x from point 2, making their rows of R nearly equal.
  s.points[7] = {s.points[2].x + 1e-6, s.points[2].y};
  kriging_system system;
  kriging_failure failure;
  EXPECT_FALSE(factor_kriging_system(s.correlation, kriging_kind::simple, s.points, system, failure));
  // The expected pair is reported as 2 then 7.
  EXPECT_EQ(failure.first, 2U);
  EXPECT_EQ(failure.second, 7U);
  EXPECT_GT(failure.correlation, 1.0 - 1e-12);
  // The same points apart by a tenth of a cell are fine under the
  // exponential model.
  scene e = make_scene(covariance_law::exponential, 1.0, 0.0, 12, 3);
  e.points[7] = {e.points[2].x + 0.1, e.points[2].y};
  // The same system and failure objects that just failed are reused here for a fresh factoring.
  EXPECT_TRUE(factor_kriging_system(e.correlation, kriging_kind::ordinary, e.points, system, failure));
}

TEST(Kriging, NoPointsLeaveTheMeanAndTheFullVariance) {
  // Zero points: the scene is empty but the frame is still built.
  const scene s = make_scene(covariance_law::exponential, 1.0, 0.0, 0, 1);
  kriging_system system;
  kriging_failure failure;
  ASSERT_TRUE(factor_kriging_system(s.correlation, kriging_kind::simple, s.points, system, failure));
  const kriging_weights w = solve_kriging_weights(system, {});
  std::vector<double> scratch;
  // Exact equality: with no data nothing is added to the mean 0 or taken from the variance 1.
  EXPECT_EQ(kriging_estimate(system, w, 3.0, 4.0), 0.0);
  EXPECT_EQ(kriging_variance(system, 3.0, 4.0, scratch), 1.0);
}

}  // namespace
