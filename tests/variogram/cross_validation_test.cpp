/*
 * Compares cross_validate, which predicts each datum from all the others, with a leave-one-out
 * kriging system built and solved directly with Eigen. Both simple and ordinary kriging are
 * covered. The file then checks summarize on two hand-made results.
 */
#include "variogram/cross_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Dense>

#include "conditioning/point_correlation.h"

namespace {

// Kriging datum k from all the others, by the bordered system itself.
double krige_without(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& v,
                     const fitted_variogram& m, kriging_kind kind, double mean, std::size_t k, double& variance) {
  std::vector<std::size_t> others;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (i != k) others.push_back(i);
  }
  // The nugget is added only on the diagonal. Two data at one place therefore have an off-diagonal
  // covariance of partial_sill times the correlation at distance 0.
  const auto covariance = [&](std::size_t i, std::size_t j) {
    if (i == j) return m.nugget + m.partial_sill;
    const double h = std::hypot(x[i] - x[j], y[i] - y[j]);
    return m.partial_sill * correlation_of_distance(m.law, m.nu, h / m.range);
  };
  const auto n = static_cast<Eigen::Index>(others.size());
  const Eigen::Index size = kind == kriging_kind::ordinary ? n + 1 : n;
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(size, size);
  Eigen::VectorXd b = Eigen::VectorXd::Zero(size);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j) a(i, j) = covariance(others[i], others[j]);
    b(i) = covariance(others[i], k);
    // Ordinary kriging borders the matrix with a row and a column of ones and sets b(n) to 1,
    // forcing the weights to sum to 1. w(n) is then the multiplier, and w.dot(b) takes it into the
    // variance.
    if (kind == kriging_kind::ordinary) a(i, n) = a(n, i) = 1.0;
  }
  if (kind == kriging_kind::ordinary) b(n) = 1.0;
  const Eigen::VectorXd w = a.fullPivLu().solve(b);
  double prediction = kind == kriging_kind::simple ? mean : 0.0;
  // Simple kriging weights each datum's departure from the mean and adds the mean back, while
  // ordinary kriging weights the values themselves.
  for (Eigen::Index i = 0; i < n; ++i) prediction += w(i) * (v[others[i]] - (kind == kriging_kind::simple ? mean : 0.0));
  variance = covariance(k, k) - w.dot(b);
  return prediction;
}

TEST(CrossValidation, EqualsKrigingEachDatumFromTheOthers) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> place(0.0, 1000.0), noise(-1.0, 1.0);
  std::vector<double> x, y, v;
  for (int i = 0; i < 60; ++i) {
    x.push_back(5678000.0 + place(random));
    y.push_back(4100000.0 + place(random));
    v.push_back(2.0 + std::cos(x.back() / 200.0) + 0.2 * noise(random));
  }
  // Two data at one place: the nugget keeps the system definite.
  x.push_back(x[0]);
  y.push_back(y[0]);
  v.push_back(v[0] + 0.1);
  fitted_variogram m;
  m.law = covariance_law::spherical;
  m.nugget = 0.05;
  m.partial_sill = 0.7;
  m.range = 400.0;
  double mean = 0.0;
  for (const double value : v) mean += value;
  // The mean is taken over every datum, the left-out one included, and this is the mean the
  // simple-kriging check passes.
  mean /= static_cast<double>(v.size());
  for (const kriging_kind kind : {kriging_kind::simple, kriging_kind::ordinary}) {
    std::vector<cross_validated_datum> data;
    ASSERT_TRUE(cross_validate(x, y, v, m, kind, data));
    for (std::size_t k = 0; k < x.size(); ++k) {
      double variance = 0.0;
      const double prediction = krige_without(x, y, v, m, kind, mean, k, variance);
      EXPECT_NEAR(data[k].prediction, prediction, 1e-10) << k;
      EXPECT_NEAR(data[k].residual, v[k] - prediction, 1e-10) << k;
      EXPECT_NEAR(data[k].sd, std::sqrt(variance), 1e-10) << k;
    }
  }
  // Without the nugget the two data at one place make it singular.
  m.nugget = 0.0;
  std::vector<cross_validated_datum> data;
  EXPECT_FALSE(cross_validate(x, y, v, m, kriging_kind::simple, data));
  // Each datum here is read as prediction, residual and sd. The mean error is (1 - 3) / 2 = -1,
  // the root mean square is sqrt((1 + 9) / 2), and z = residual / sd gives (0.5² + 3²) / 2.
  const cross_validation_summary s = summarize({{1.0, 1.0, 2.0}, {0.0, -3.0, 1.0}});
  EXPECT_DOUBLE_EQ(s.mean_error, -1.0);
  EXPECT_DOUBLE_EQ(s.root_mean_square, std::sqrt(5.0));
  EXPECT_DOUBLE_EQ(s.mean_squared_z, (0.25 + 9.0) / 2.0);
}

}  // namespace
