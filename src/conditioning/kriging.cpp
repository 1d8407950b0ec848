#include "conditioning/kriging.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <utility>

#include "progress/progress_dots.h"
#include "threads/library_set_up.h"

namespace {

using matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;

// The most correlated pair: where R is singular, the likeliest cause.
kriging_failure most_correlated_pair(const correlation_table& c, const std::vector<kriging_point>& p) {
  kriging_failure worst;
  worst.correlation = -1.0;
  for (std::size_t j = 0; j < p.size(); ++j) {
    for (std::size_t i = j + 1; i < p.size(); ++i) {
      const double r = tabled_correlation_at(c, p[i].x - p[j].x, p[i].y - p[j].y);
      if (r > worst.correlation) worst = {j, i, r};
    }
  }
  return worst;
}

// Eigen's blocked Cholesky factorization (LLT's own steps, in its order
// and with its block size: the same bits), looking for a stop after each
// block, as the factorization of 10,000 data takes some 20 s. True where R
// is positive definite to Eigen.
bool factor_in_place(Eigen::Ref<matrix> m) {
  using steps = Eigen::internal::llt_inplace<double, Eigen::Lower>;
  using block = Eigen::Block<Eigen::Ref<matrix>, Eigen::Dynamic, Eigen::Dynamic>;
  const Eigen::Index size = m.rows();
  if (size < 32) return steps::unblocked(m) < 0;
  Eigen::Index block_size = size / 8;
  block_size = (block_size / 16) * 16;
  block_size = std::min(std::max(block_size, Eigen::Index(8)), Eigen::Index(128));
  for (Eigen::Index k = 0; k < size; k += block_size) {
    const Eigen::Index bs = std::min(block_size, size - k);
    const Eigen::Index rs = size - k - bs;
    block a11(m, k, k, bs, bs);
    block a21(m, k + bs, k, rs, bs);
    block a22(m, k + bs, k + bs, rs, rs);
    if (steps::unblocked(a11) >= 0) return false;
    if (rs > 0) a11.adjoint().template triangularView<Eigen::Upper>().template solveInPlace<Eigen::OnTheRight>(a21);
    if (rs > 0) a22.template selfadjointView<Eigen::Lower>().rankUpdate(a21, -1.0);
    print_progress_dots(0);  // no rows yet, but a stop asked for ends the run here
  }
  return true;
}

// Solves L z = b in place (forward substitution, rows in order).
void forward_solve(const std::vector<double>& lower, std::size_t n, double* b) {
  for (std::size_t j = 0; j < n; ++j) {
    const double* column = lower.data() + j * n;
    b[j] /= column[j];
    const double bj = b[j];
    for (std::size_t i = j + 1; i < n; ++i) b[i] -= column[i] * bj;
  }
}

// Solves L' z = b in place.
void backward_solve(const std::vector<double>& lower, std::size_t n, double* b) {
  for (std::size_t j = n; j-- > 0;) {
    const double* column = lower.data() + j * n;
    double s = b[j];
    for (std::size_t i = j + 1; i < n; ++i) s -= column[i] * b[i];
    b[j] = s / column[j];
  }
}

// The variance from z = L^-1 c (the point's correlations solved): 1 - z'z,
// plus the ordinary mean's term (1 - g'z)^2 / s; at least 0.
double variance_of_solved(const kriging_system& system, const double* z) {
  const std::size_t n = system.points.size();
  double explained = 0.0;
  double gw = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    explained += z[i] * z[i];
    gw += system.ones_solved[i] * z[i];
  }
  double variance = 1.0 - explained;
  if (system.kind == kriging_kind::ordinary && n > 0) {
    const double lack = 1.0 - gw;
    variance += lack * lack / system.ones_norm;
  }
  return std::max(variance, 0.0);
}

}  // namespace

bool factor_kriging_system(const point_correlation& correlation, kriging_kind kind,
                           std::vector<kriging_point> points, kriging_system& system, kriging_failure& failure) {
  const std::size_t n = points.size();
  const auto size = static_cast<Eigen::Index>(n);
  // R is built in the storage the factor is kept in and factored there:
  // one n x n table in all (800 MB at 10,000 data), not four.
  std::vector<double> lower(n * n);
  correlation_table table = make_correlation_table(correlation);
  Eigen::Map<matrix> r(lower.data(), size, size);
  for (std::size_t j = 0; j < n; ++j) {
    r(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j)) = 1.0;
    for (std::size_t i = j + 1; i < n; ++i) {
      const double c = tabled_correlation_at(table, points[i].x - points[j].x, points[i].y - points[j].y);
      r(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = c;
      r(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(i)) = c;
    }
    if (j % 64 == 63) print_progress_dots(0);
  }
  // Eigen sizes its blocks by the caches it detects, and the blocks decide
  // the order of the sums: fixed sizes give every processor the same bits.
  fix_eigen_blocking();
  const bool factored = factor_in_place(r);
  // A pivot this small leaves the weights to the rounding errors: the
  // system is singular to working precision.
  const double least_pivot = std::sqrt(static_cast<double>(std::max<std::size_t>(n, 1)) * 1e-13);
  bool definite = factored;
  for (std::size_t j = 0; definite && j < n; ++j) {
    const double pivot = lower[j * n + j];
    definite = std::isfinite(pivot) && pivot > least_pivot;
  }
  if (!definite) {
    failure = most_correlated_pair(table, points);
    return false;
  }
  system.correlation = correlation;
  system.table = std::move(table);
  system.kind = kind;
  system.points = std::move(points);
  system.lower = std::move(lower);  // L below the diagonal; above it R's entries stay, never read
  system.ones_solved.assign(n, 1.0);
  system.ones_norm = 0.0;
  if (kind == kriging_kind::ordinary) {
    forward_solve(system.lower, n, system.ones_solved.data());
    for (const double g : system.ones_solved) system.ones_norm += g * g;
  }
  return true;
}

kriging_weights solve_kriging_weights(const kriging_system& system, const std::vector<double>& residuals) {
  const std::size_t n = system.points.size();
  kriging_weights w;
  w.alpha = residuals;
  forward_solve(system.lower, n, w.alpha.data());
  if (system.kind == kriging_kind::ordinary && n > 0) {
    // z = L^-1 r; m = g'z / s; L^-1 (r - m 1) = z - m g.
    double gz = 0.0;
    for (std::size_t i = 0; i < n; ++i) gz += system.ones_solved[i] * w.alpha[i];
    w.mean = gz / system.ones_norm;
    for (std::size_t i = 0; i < n; ++i) w.alpha[i] -= w.mean * system.ones_solved[i];
  }
  backward_solve(system.lower, n, w.alpha.data());
  return w;
}

double kriging_estimate(const kriging_system& system, const kriging_weights& weights, double x, double y) {
  double sum = 0.0;
  for (std::size_t i = 0; i < system.points.size(); ++i) {
    const kriging_point& p = system.points[i];
    sum += weights.alpha[i] * tabled_correlation_at(system.table, x - p.x, y - p.y);
  }
  return weights.mean + sum;
}

double kriging_variance(const kriging_system& system, double x, double y, std::vector<double>& scratch) {
  const std::size_t n = system.points.size();
  scratch.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    scratch[i] = tabled_correlation_at(system.table, x - system.points[i].x, y - system.points[i].y);
  }
  forward_solve(system.lower, n, scratch.data());
  return variance_of_solved(system, scratch.data());
}

void kriging_variances(const kriging_system& system, const kriging_point* at, std::size_t count, double* variances,
                       std::vector<double>& scratch) {
  const std::size_t n = system.points.size();
  scratch.resize(n * count);
  for (std::size_t k = 0; k < count; ++k) {
    double* column = scratch.data() + k * n;
    for (std::size_t i = 0; i < n; ++i) {
      column[i] = tabled_correlation_at(system.table, at[k].x - system.points[i].x, at[k].y - system.points[i].y);
    }
  }
  const auto size = static_cast<Eigen::Index>(n);
  const Eigen::Map<const matrix> lower(system.lower.data(), size, size);
  Eigen::Map<matrix> z(scratch.data(), size, static_cast<Eigen::Index>(count));
  lower.triangularView<Eigen::Lower>().solveInPlace(z);
  for (std::size_t k = 0; k < count; ++k) variances[k] = variance_of_solved(system, scratch.data() + k * n);
}
