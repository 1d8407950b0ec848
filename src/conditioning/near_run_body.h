// The scalar body of the near part's functions (near_part.h), with the
// operations of the vector one (near_run_vector.h) in the same order.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "conditioning/near_part.h"

namespace near_run_detail {

// Fills out[0..count - 1] with the tabled correlation of column first + j at the offset (first + j
// - u, dy) from the run's point; a count of 0 or less writes nothing.
inline void run_correlations(const correlation_table& c, double u, double dy, int32_t first, int32_t count,
                             double* out) {
  for (int32_t j = 0; j < count; ++j) {
    out[j] = tabled_correlation_of_distance(c, run_distance(c.frame, static_cast<double>(first + j) - u, dy));
  }
}

inline void near_products(const correlation_table& c, const near_share_table& chi, const near_run& run,
                          double* products) {
  // The run's columns are first..last inclusive, so first 3 and last 7 give 5; when last is below
  // first it returns with products untouched.
  const int32_t count = run.last - run.first + 1;
  if (count <= 0) return;
  run_correlations(c, run.u, run.dy, run.first, count, products);
  const double dy2 = run.dy * run.dy;
  for (int32_t j = 0; j < count; ++j) {
    const double du = static_cast<double>(run.first + j) - run.u;
    // chi: beyond the reach the last knot (0) with t = 0
    const double rho = std::sqrt(du * du + dy2);
    // rho is the plain distance in cells, not the frame's scaled one; q counts share-table steps,
    // so a q of 2.25 gives the knot m = 2 and t = 0.25.
    const double q = std::min(rho * (1.0 / near_share_table::step), static_cast<double>(near_share_table::intervals));
    const auto m = static_cast<int32_t>(q);
    const double t = q - m;
    const double t2 = t * t;
    const double t3 = t2 * t;
    // Cubic Hermite between knots m and m + 1 on t in [0, 1]: t = 0 gives value[m], t = 1 gives
    // value[m + 1], and the slopes enter per step of t.
    const double share = (2.0 * t3 - 3.0 * t2 + 1.0) * chi.value[m] + (t3 - 2.0 * t2 + t) * chi.slope[m] +
                         (-2.0 * t3 + 3.0 * t2) * chi.value[m + 1] + (t3 - t2) * chi.slope[m + 1];
    products[j] = products[j] * share;
  }
}

inline void add_near_run(const correlation_table& c, const near_share_table& chi, const near_run& run,
                         double* cells) {
  const int32_t count = run.last - run.first + 1;
  if (count <= 0) return;
  // products holds near_run_most entries, so a run may span at most that many columns.
  double products[near_run_most];
  near_products(c, chi, run, products);
  double* out = cells + run.first;
  for (int32_t j = 0; j < count; ++j) out[j] += run.alpha * products[j];
}

// sum_k share_k S(h / scale_k) at the offset (dx, dy).
inline double spherical_sum(const model_frame& frame, const correlation_part* parts, int32_t count, double dx,
                            double dy) {
  const double h = scaled_distance(frame, dx, dy);
  double sum = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    // Each part's q is h over its own range, and at or past it (q >= 1) the part adds 0; with
    // scale 2 and h 1, q = 0.5 gives 0.3125 times the share.
    const double q = h / parts[k].scale;
    sum = sum + (q < 1.0 ? parts[k].share * (1.0 - 1.5 * q + 0.5 * (q * q * q)) : 0.0);
  }
  return sum;
}

inline void spherical_sums(const model_frame& frame, const correlation_part* parts, int32_t count,
                           const near_run& run, double* sums) {
  for (int32_t j = 0; j <= run.last - run.first; ++j) {
    sums[j] = spherical_sum(frame, parts, count, static_cast<double>(run.first + j) - run.u, run.dy);
  }
}

inline void add_spherical_run(const model_frame& frame, const correlation_part* parts, int32_t count,
                              const near_run& run, double* cells) {
  double* out = cells + run.first;
  for (int32_t j = 0; j <= run.last - run.first; ++j) {
    out[j] += run.alpha * spherical_sum(frame, parts, count, static_cast<double>(run.first + j) - run.u, run.dy);
  }
}

inline void add_weighted_terms(const double* terms, int32_t count, const double* alphas, int32_t sets, double* cells,
                               int64_t stride) {
  // Each of the sets rows, stride cells apart, gets its own alpha times the same terms; s * stride
  // is taken in 64 bits.
  for (int32_t s = 0; s < sets; ++s) {
    double* out = cells + s * stride;
    const double alpha = alphas[s];
    for (int32_t j = 0; j < count; ++j) out[j] += alpha * terms[j];
  }
}

}  // namespace near_run_detail
