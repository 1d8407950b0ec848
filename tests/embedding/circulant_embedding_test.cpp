#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <vector>

#include "embedding/circulant_embedding.h"

namespace {

point_correlation correlation_of(covariance_law law, double nu, double angle, double length_x, double length_y) {
  covariance_model m;
  m.law = law;
  m.nu = nu;
  m.angle = angle;
  m.map_units = true;
  m.cell_size = 1.0;
  m.length_x = length_x;
  m.length_y = length_y;
  return {law, nu, make_model_frame(m, 500)};
}

// One field of rows x columns as a row-major table.
std::vector<double> one_field(const point_correlation& c, int64_t rows, int64_t columns, int32_t seed,
                              int threads = 1, embedding_report* report = nullptr,
                              const correlation_table* table = nullptr) {
  embedding_request request;
  request.correlation = c;
  request.table = table;
  request.rows = rows;
  request.columns = columns;
  request.seed = seed;
  request.thread_count = threads;
  std::vector<double> field(static_cast<std::size_t>(rows * columns));
  embedding_report own;
  const bool made = embed_field(request, report != nullptr ? *report : own, [&](int64_t i, const double* values) {
    for (int64_t j = 0; j < columns; ++j) field[static_cast<std::size_t>(i * columns + j)] = values[j];
  });
  EXPECT_TRUE(made);
  return field;
}

// Over many seeds, the covariance of cells at each lag, pooled over every
// pair of cells at that lag, is the model's at that lag: turned and
// anisotropic too (a lag and its mirror across an axis differ there), and
// the variance is 1. Lags are (rows south, columns east).
TEST(CirculantEmbedding, CovarianceOverManySeedsIsTheModels) {
  const struct {
    point_correlation c;
    const char* name;
  } models[] = {
      {correlation_of(covariance_law::exponential, 1.0, 0.0, 3.0, 3.0), "exponential"},
      {correlation_of(covariance_law::gaussian, 1.0, 30.0, 4.0, 2.0), "gaussian turned"},
      {correlation_of(covariance_law::matern, 1.5, -60.0, 4.0, 1.5), "matern turned"},
      {correlation_of(covariance_law::classic, 1.0, 0.0, 2.0, 4.0), "classic"},
  };
  const int64_t rows = 10;
  const int64_t columns = 14;
  const int fields = 1500;
  const int lags[][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 4}, {2, 2}, {2, -2}, {3, -1}, {1, 5}};
  for (const auto& m : models) {
    const correlation_table table = make_correlation_table(m.c);
    std::vector<double> sums(std::size(lags), 0.0);
    std::vector<double> counts(std::size(lags), 0.0);
    for (int f = 0; f < fields; ++f) {
      const std::vector<double> x = one_field(m.c, rows, columns, -1 - f, 1, nullptr, &table);
      for (std::size_t k = 0; k < std::size(lags); ++k) {
        const int dr = lags[k][0];
        const int dc = lags[k][1];
        for (int64_t r = 0; r + dr < rows; ++r) {
          for (int64_t c = std::max(0, -dc); c < columns && c + dc < columns; ++c) {
            sums[k] += x[r * columns + c] * x[(r + dr) * columns + c + dc];
            counts[k] += 1.0;
          }
        }
      }
    }
    for (std::size_t k = 0; k < std::size(lags); ++k) {
      // The correlation's y grows northward.
      const double expected = correlation_at(m.c, lags[k][1], -lags[k][0]);
      EXPECT_NEAR(sums[k] / counts[k], expected, 0.06) << m.name << " lag " << lags[k][0] << ", " << lags[k][1];
    }
  }
}

// Half the mean squared difference of neighbouring cells (rows and columns
// pooled) varies from field to field exactly as for the model's own
// Gaussian vector: for x ~ N(0, S) and g = x'Ax, E g = tr(AS) and
// Var g = 2 tr(ASAS), computed from the exact covariance matrix.
TEST(CirculantEmbedding, RoughnessSpreadIsTheExactOne) {
  const point_correlation c = correlation_of(covariance_law::exponential, 1.0, 0.0, 4.0, 4.0);
  const int n = 20;
  const int cells = n * n;
  Eigen::MatrixXd s(cells, cells);
  for (int p = 0; p < cells; ++p) {
    for (int q = 0; q < cells; ++q) s(p, q) = correlation_at(c, q % n - p % n, -(q / n - p / n));
  }
  const double pairs = 2.0 * n * (n - 1);
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(cells, cells);
  const auto add_pair = [&](int p, int q) {
    a(p, p) += 1.0;
    a(q, q) += 1.0;
    a(p, q) -= 1.0;
    a(q, p) -= 1.0;
  };
  for (int r = 0; r < n; ++r) {
    for (int col = 0; col < n; ++col) {
      if (col + 1 < n) add_pair(r * n + col, r * n + col + 1);
      if (r + 1 < n) add_pair(r * n + col, (r + 1) * n + col);
    }
  }
  a /= 2.0 * pairs;
  const Eigen::MatrixXd as = a * s;
  const double exact_mean = as.trace();
  const double exact_sd = std::sqrt(2.0 * (as * as).trace());

  const int fields = 2000;
  std::vector<double> roughness;
  for (int f = 0; f < fields; ++f) {
    const std::vector<double> x = one_field(c, n, n, -1 - f);
    const Eigen::Map<const Eigen::VectorXd> v(x.data(), cells);
    roughness.push_back(v.dot(a * v));
  }
  double mean = 0.0;
  for (double g : roughness) mean += g;
  mean /= fields;
  double square = 0.0;
  for (double g : roughness) square += (g - mean) * (g - mean);
  const double sd = std::sqrt(square / (fields - 1));
  // The mean within 5 of its standard errors, the spread within 10 % (the
  // sample's own spread is some 1.6 % here; the spectral field's is
  // many times the exact one for this rough model).
  EXPECT_NEAR(mean, exact_mean, 5.0 * exact_sd / std::sqrt(fields));
  EXPECT_NEAR(sd / exact_sd, 1.0, 0.10) << sd << " against " << exact_sd;
}

// The blocks of the transforms and the noise do not depend on the thread
// count, so neither does any bit; the sizes leave shorter last blocks.
TEST(CirculantEmbedding, ThreadCountChangesNoBit) {
  const point_correlation c = correlation_of(covariance_law::matern, 0.8, 33.0, 9.0, 4.0);
  const std::vector<double> one = one_field(c, 37, 53, -5, 1);
  for (int threads : {2, 3, 5}) EXPECT_EQ(one_field(c, 37, 53, -5, threads), one) << threads;
  EXPECT_NE(one_field(c, 37, 53, -6, 1), one);
}

TEST(CirculantEmbedding, GrowsUntilNonnegativeElseReportsTheShare) {
  // A long Gaussian length needs a torus of about ten lengths.
  embedding_report report;
  one_field(correlation_of(covariance_law::gaussian, 1.0, 0.0, 30.0, 30.0), 20, 20, -1, 1, &report);
  EXPECT_GT(report.size_rows, first_embedding_size(20));
  EXPECT_GE(report.size_rows, 250);
  EXPECT_EQ(report.negative_share, 0.0);
  // A short one does with the first size.
  one_field(correlation_of(covariance_law::gaussian, 1.0, 0.0, 2.0, 2.0), 20, 30, -1, 1, &report);
  EXPECT_EQ(report.size_rows, first_embedding_size(20));
  EXPECT_EQ(report.size_columns, first_embedding_size(30));
  EXPECT_EQ(report.negative_share, 0.0);
  // The classic law's covariance falls too slowly for any torus (like 1/h):
  // some eigenvalues stay negative, and their share is told.
  one_field(correlation_of(covariance_law::classic, 1.0, 0.0, 40.0, 40.0), 20, 20, -1, 1, &report);
  EXPECT_GT(report.negative_share, 0.0);
  EXPECT_LT(report.negative_share, 0.05);
}

TEST(CirculantEmbedding, MemoryBeyondTheLimitIsRefusedBeforeAnyRow) {
  embedding_request request;
  request.correlation = correlation_of(covariance_law::exponential, 1.0, 0.0, 3.0, 3.0);
  request.rows = 100;
  request.columns = 300;
  request.most_bytes = embedding_bytes(200, 600) - 1;
  embedding_report report;
  bool called = false;
  EXPECT_FALSE(embed_field(request, report, [&](int64_t, const double*) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_FALSE(report.enough_memory);
  EXPECT_EQ(report.size_rows, 200);
  EXPECT_EQ(report.size_columns, 600);
}

TEST(CirculantEmbedding, ALengthOfZeroGivesNotANumber) {
  for (const double x : one_field(correlation_of(covariance_law::exponential, 1.0, 0.0, 0.0, 3.0), 4, 5, -1)) {
    EXPECT_TRUE(std::isnan(x));
  }
}

}  // namespace
