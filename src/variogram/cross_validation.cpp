/*
 * Builds the data's covariance matrix under the fitted model, factors it once by Cholesky, and
 * gets every leave-one-out residual and kriging standard deviation from the inverse's diagonal and
 * two solves against that factor. cross_validate writes data only after the factor passes both
 * checks, so a false return leaves it as it was; summarize then reduces the residuals to their
 * mean, root mean square and mean squared z.
 */
#include "variogram/cross_validation.h"

#include <cmath>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "threads/library_set_up.h"

namespace {

using matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
using vector = Eigen::VectorXd;

}  // namespace

bool cross_validate(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& value,
                    const fitted_variogram& model, kriging_kind kind, std::vector<cross_validated_datum>& data) {
  const auto n = static_cast<Eigen::Index>(x.size());
  // The diagonal carries the whole sill: a datum's variance includes the nugget, which the
  // off-diagonal terms leave out.
  const double sill = model.nugget + model.partial_sill;
  matrix c(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    c(j, j) = sill;
    for (Eigen::Index i = j + 1; i < n; ++i) {
      const double dx = x[i] - x[j];
      const double dy = y[i] - y[j];
      // Two data at one place share the structured part, not the nugget.
      const double covariance = model.partial_sill * structure_correlation(model, dx, dy);
      c(i, j) = covariance;
      c(j, i) = covariance;
    }
  }
  fix_eigen_blocking();
  // Factored in place: one n x n table for C and L, one for L^-1.
  const Eigen::LLT<Eigen::Ref<matrix>, Eigen::Lower> llt(c);
  if (llt.info() != Eigen::Success) return false;
  // A pivot at or below sqrt(n * 1e-13 * sill) counts as singular even where the factorization
  // succeeded; for n = 100 and sill = 1 that floor is about 3.2e-6.
  const double least_pivot = std::sqrt(static_cast<double>(n) * 1e-13 * sill);
  for (Eigen::Index j = 0; j < n; ++j) {
    // Written as a negated comparison so that a NaN pivot also fails.
    if (!(llt.matrixLLT()(j, j) > least_pivot)) return false;
  }
  // diag(C^-1)_i = |L^-1 e_i|^2, from L^-1 column by column.
  matrix inverse_lower = matrix::Identity(n, n);
  llt.matrixL().solveInPlace(inverse_lower);
  // Since C^-1 = L^-T L^-1, each column's squared norm of L^-1 is one diagonal entry of C^-1.
  const vector diagonal = inverse_lower.colwise().squaredNorm().transpose();
  vector z = Eigen::Map<const vector>(value.data(), n);
  vector ones = vector::Ones(n);
  vector solved_ones = llt.solve(ones);
  double mean = 0.0;
  // Simple kriging takes the data's own mean as its known mean m.
  if (kind == kriging_kind::simple) mean = z.mean();
  const vector solved = llt.solve((z.array() - mean).matrix());
  const double ones_norm = ones.dot(solved_ones);
  const double ones_z = solved_ones.dot((z.array() - mean).matrix());
  data.assign(static_cast<std::size_t>(n), {});
  for (Eigen::Index i = 0; i < n; ++i) {
    double weight = diagonal(i);
    double numerator = solved(i);
    // Ordinary kriging subtracts the rank-one border term from both the diagonal and the
    // numerator.
    if (kind == kriging_kind::ordinary) {
      weight -= solved_ones(i) * solved_ones(i) / ones_norm;
      numerator -= solved_ones(i) * ones_z / ones_norm;
    }
    cross_validated_datum& d = data[static_cast<std::size_t>(i)];
    // The residual is (C^-1 (z - m))_i divided by (C^-1)_ii, and the prediction is the datum less
    // it.
    d.residual = numerator / weight;
    d.prediction = value[static_cast<std::size_t>(i)] - d.residual;
    d.sd = std::sqrt(1.0 / weight);
  }
  return true;
}

cross_validation_summary summarize(const std::vector<cross_validated_datum>& data) {
  cross_validation_summary s;
  // No data gives a summary of zeros rather than a division by zero.
  if (data.empty()) return s;
  double sum = 0.0, squares = 0.0, z_squares = 0.0;
  for (const cross_validated_datum& d : data) {
    sum += d.residual;
    squares += d.residual * d.residual;
    z_squares += d.residual * d.residual / (d.sd * d.sd);
  }
  const auto count = static_cast<double>(data.size());
  s.mean_error = sum / count;
  s.root_mean_square = std::sqrt(squares / count);
  s.mean_squared_z = z_squares / count;
  return s;
}
