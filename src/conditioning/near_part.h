// The near part of the kriging correction: the correlation split as
//   C = C chi + C (1 - chi),  chi(rho) = erfc((rho - r0) / w) / 2,
// rho the distance in cells and r0 = 6.5 w, and the near part C chi summed
// exactly within 13 w cells of each datum (beyond, chi is below 4e-20).
//
// A datum's near part on one row is a run of up to 157 cells; it is
// computed (as are the far kernel's rows) by one function built for each instruction set (the baseline, AVX2,
// AVX-512) from the same source, element by element with the same
// correctly rounded operations in the same order and no fused
// multiply-add, so every build gives every cell the same bits: the
// instruction set only decides how many cells are done at once.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "conditioning/correlation_table.h"

inline constexpr double near_width = 6.0;                 // w, in cells
inline constexpr double near_centre = 6.5 * near_width;   // r0
inline constexpr double near_reach = 13.0 * near_width;   // where the near part ends

inline double near_share(double rho) {
  return rho >= near_reach ? 0.0 : 0.5 * std::erfc((rho - near_centre) / near_width);
}

// chi by cubic Hermite interpolation in rho, for the near part's many
// evaluations: within 1e-16 of near_share (its fourth derivative is below
// 1e-3 and the knots 0.0024 cells apart). The far kernel keeps near_share
// itself, whose smoothness its interpolation needs; the split then misses C
// by at most that 1e-16 of it.
struct near_share_table {
  static constexpr int32_t intervals = 32768;
  static constexpr double step = near_reach / intervals;
  std::vector<double> value;  // at knots 0 .. intervals, and 0 at intervals + 1
  std::vector<double> slope;  // d chi / d rho, times step
};

near_share_table make_near_share_table();

// One datum on one row: cells[c] += alpha * (C(h) * chi(rho)) for c from
// first to last, with the offset (c - u, dy) of cell c from the datum
// (dy northward, in cells) and rho = sqrt((c - u)^2 + dy^2).
struct near_run {
  double u;
  double dy;
  double alpha;
  int32_t first;
  int32_t last;  // last - first < near_run_most (spherical runs: any length)
};

inline constexpr int32_t near_run_most = 2 * static_cast<int32_t>(near_reach) + 2;

// The scaled distance of the runs: scaled_distance with the lengths'
// reciprocals for divisors (a multiplication each, not a division, in the
// runs' many evaluations; within an ulp or two of it).
inline double run_distance(const model_frame& f, double dx, double dy) {
  const double along = (dx * f.cos_angle + dy * f.sin_angle) * (1.0 / f.length_x);
  const double across = (dy * f.cos_angle - dx * f.sin_angle) * (1.0 / f.length_y);
  return std::sqrt(along * along + across * across);
}

// C at the offsets (first + j - u, dy) in cells, j from 0 to count - 1,
// into out: the far kernel's rows are made of such runs.
using run_correlations_function = void (*)(const correlation_table& c, double u, double dy, int32_t first,
                                           int32_t count, double* out);
using near_run_function = void (*)(const correlation_table& c, const near_share_table& chi, const near_run& run,
                                   double* cells);

// cells[c] += alpha * sum_k share_k S(h / scale_k) for c from first to
// last: the spherical parts (S(q) = 1 - 1.5 q + 0.5 q^3 below 1, else 0) at
// the scaled distance h of (c - u, dy) in the frame, exactly: they are 0
// beyond their range, so the run that covers the range covers them whole.
using spherical_run_function = void (*)(const model_frame& frame, const correlation_part* parts, int32_t count,
                                        const near_run& run, double* cells);

// The two runs' terms without the datum's weight, for first to last (the
// run's alpha is not read): products[j] = C(h) * chi(rho) and sums[j] =
// sum_k share_k S(h / scale_k) at cell first + j. add_near_run and
// add_spherical_run are cells[c] += alpha * products[j] (sums[j]) to the
// bit: the terms depend on the data's places alone, so several sets of
// weights of one system (an ensemble's realizations) share them.
using near_products_function = void (*)(const correlation_table& c, const near_share_table& chi, const near_run& run,
                                        double* products);
using spherical_sums_function = void (*)(const model_frame& frame, const correlation_part* parts, int32_t count,
                                         const near_run& run, double* sums);

// Several sets' weights times one run's terms: cells[s stride + j] +=
// alphas[s] * terms[j] for j from 0 to count - 1 and s from 0 to sets - 1,
// a product and then a sum, as add_near_run adds them.
using weighted_terms_function = void (*)(const double* terms, int32_t count, const double* alphas, int32_t sets,
                                         double* cells, int64_t stride);

struct near_functions {
  run_correlations_function run_correlations;
  near_run_function add_near_run;
  spherical_run_function add_spherical_run;
  near_products_function near_products;
  spherical_sums_function spherical_sums;
  weighted_terms_function add_weighted_terms;
};

// The widest variant the processor has (the others give the same bits).
near_functions best_near_functions();

near_functions near_functions_baseline();
near_functions near_functions_avx2();
near_functions near_functions_avx512();
