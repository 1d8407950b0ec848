// Kriging of values at points with a known correlation, in its dual form:
// one solve of the n x n system R alpha = r at the start, then each
// estimate is a constant plus a sum over the points,
//   estimate(x) = m + sum_i alpha_i C(x - x_i),
// and each variance a triangular solve with the point's correlations.
//
//   simple    the mean is known (the residuals r come with it removed): m = 0,
//             alpha = R^-1 r; variance 1 - c' R^-1 c
//   ordinary  a constant mean estimated from the values: with
//             s = 1' R^-1 1, m = 1' R^-1 r / s, alpha = R^-1 (r - m 1);
//             variance 1 - c' R^-1 c + (1 - 1' R^-1 c)^2 / s
//
// Variances are in units of the field's variance (C(0) = 1). The system
// is factored by Eigen's Cholesky decomposition (LLT) on one thread, with
// its blocking fixed rather than fitted to the processor's caches, and the
// sums run over the points in their order: the estimates, and the files
// made from them, do not depend on the thread count or the processor
// (beyond the C library's exp and Bessel functions, as for the modes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conditioning/correlation_table.h"
#include "conditioning/point_correlation.h"

enum class kriging_kind { simple, ordinary };

struct kriging_point {
  double x;  // cells, eastward
  double y;  // cells, northward
};

struct kriging_system {
  point_correlation correlation;
  correlation_table table;  // C of correlation, as every sum below evaluates it
  kriging_kind kind = kriging_kind::simple;
  std::vector<kriging_point> points;
  std::vector<double> lower;       // L of R = L L' on and below the diagonal, n x n, column by column
  std::vector<double> ones_solved;  // g = L^-1 1 (ordinary)
  double ones_norm = 0.0;          // s = g'g = 1' R^-1 1 (ordinary)
};

// Where R is not numerically positive definite: the two points whose
// correlation is the highest (the pair that makes R nearly singular, such
// as close points under the Gaussian model), and that correlation.
struct kriging_failure {
  std::size_t first = 0;
  std::size_t second = 0;
  double correlation = 0.0;
};

// Builds and factors R. False where it is not numerically positive
// definite (a pivot at or below n * 1e-13 of its diagonal), with the pair.
// Throws std::bad_alloc where its n^2 doubles cannot be had.
bool factor_kriging_system(const point_correlation& correlation, kriging_kind kind,
                           std::vector<kriging_point> points, kriging_system& system, kriging_failure& failure);

struct kriging_weights {
  std::vector<double> alpha;
  double mean = 0.0;  // m: 0 for simple kriging
};

// The weights of the residuals r (one per point, in the points' order).
kriging_weights solve_kriging_weights(const kriging_system& system, const std::vector<double>& residuals);

// m + sum_i alpha_i C(x - x_i), the points taken in their order.
double kriging_estimate(const kriging_system& system, const kriging_weights& weights, double x, double y);

// The kriging variance at (x, y), in units of the field's variance, at
// least 0. scratch holds n doubles.
double kriging_variance(const kriging_system& system, double x, double y, std::vector<double>& scratch);

// The kriging variances at count points at once (at most
// kriging_variance_block), as kriging_variance gives them up to rounding:
// one triangular solve with count right-hand sides, which reads the factor
// once rather than count times. The same points in the same blocks give the
// same bits on any thread. scratch holds n x count doubles.
inline constexpr std::size_t kriging_variance_block = 256;
void kriging_variances(const kriging_system& system, const kriging_point* at, std::size_t count, double* variances,
                       std::vector<double>& scratch);
