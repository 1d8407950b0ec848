#include "field/nufft/nufft_cost.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "field/nufft/nufft_bounds.h"
#include "field/nufft/nufft_job.h"
#include "field/nufft/nufft_plan.h"
#include "field/separable/scattered_products.h"
#include "field/separable/separable_error_bound.h"

namespace nufft {

namespace {

// The share of cells whose interval of half-width e (a typical bound on the
// value's error) the certification cannot prove, for values v ~ N(0, 1)
// written as mean + sd v: where an interval of width 2 e meets a change of
// the 8-digit text, whose spacing is 10^(floor(log10 |x|) - 7) at x.
double expected_refusal(double e, const cell_transform& t) {
  constexpr int steps = 400;
  double share = 0.0;
  double weight = 0.0;
  for (int i = 0; i < steps; ++i) {
    const double v = -5.0 + 10.0 * (i + 0.5) / steps;
    const double density = std::exp(-0.5 * v * v);
    double x = t.average + t.stand_dev * v;
    double width = 2.0 * e * std::fabs(t.stand_dev);
    if (t.cm_log == 1) {
      width *= std::log(10.0) * std::pow(10.0, x);
      x = std::pow(10.0, x);
    }
    const double size = std::max(std::fabs(x), 1e-300);
    const double spacing = std::pow(10.0, std::floor(std::log10(size)) - 7.0);
    share += density * std::min(1.0, width / spacing);
    weight += density;
  }
  return share / weight;
}

// Costs in nanoseconds on one core of the machine the figures in
// docs/speed.md come from: the product per cell and mode; a refused cell per
// mode (its lane of the direct kernel, with the reductions' checks); the
// NUFFT per row: its row factors and strengths per mode, spreading per
// mode, the transform per M log2 M, and per cell and transform the
// deconvolution, the bound and the test.
struct cost_estimate {
  double cells;
  double rows;
  double modes;
  double fine;
  double arguments;  // the bound's argument terms, typical
  double transform;  // the NUFFT bound's FFT term, typical
  double separable_time;
};

cost_estimate estimate_costs(const separable_problem& p) {
  constexpr double product = 0.039;
  constexpr double refused = 3.0;
  cost_estimate c;
  c.modes = p.mode_count;
  c.cells = static_cast<double>(p.ncols) * p.nrows;
  c.rows = p.nrows;
  c.fine = smooth_size(std::max<int64_t>(2 * static_cast<int64_t>(p.ncols), 2 * nufft_window_width));
  // The argument terms from the largest coordinates (about 4.5 u per unit
  // of Ks |X| + Kc |Y| on average, half the largest).
  double ks = 0.0;
  double kc = 0.0;
  for (int32_t l = 0; l < p.mode_count; ++l) {
    ks += std::fabs(p.wave_number[l] * p.sin_angle[l]);
    kc += std::fabs(p.wave_number[l] * p.cos_angle[l]);
  }
  double x_most = 0.0;
  double y_most = 0.0;
  for (int32_t i = 0; i < p.ncols; ++i) x_most = std::max(x_most, std::fabs(p.x_scaled[i]));
  for (int32_t i = 0; i < p.nrows; ++i) y_most = std::max(y_most, std::fabs(p.y_scaled[i]));
  const double f = p.amplitude;
  const double n = c.modes;
  c.arguments = f * 4.5 * u * 0.5 * (ks * x_most + kc * y_most);
  // The FFT term grows with ||b||_1: modes crowded on a few fine points
  // (long correlation lengths) add up there. With random phases a point
  // holding n_j window values of about 0.5 has |b_j| ~ 0.5 sqrt(n_j): from
  // a histogram of the modes' fine positions, in doubles.
  std::vector<double> crowd(static_cast<std::size_t>(c.fine), 0.0);
  const double per_turn = c.fine / (2.0 * 3.141592653589793);
  for (int32_t l = 0; l < p.mode_count; ++l) {
    const double t = p.wave_number[l] * p.sin_angle[l] * p.x_scaled[std::min(1, p.ncols - 1)] * per_turn;
    const double reduced = t - c.fine * std::floor(t / c.fine);
    const auto first = static_cast<int64_t>(reduced);
    for (int32_t q = 0; q < nufft_window_width; ++q) {
      crowd[static_cast<std::size_t>((first + q) % static_cast<int64_t>(c.fine))] += 1.0;
    }
  }
  double norm = 0.0;
  for (double count : crowd) norm += 0.5 * std::sqrt(count);
  // Both parts of each complex value; the deconvolution's F / phi^ is
  // about F / 3.3 at the centre, twice that on average over a row.
  c.transform = fft_error_factor(static_cast<int32_t>(c.fine)) * 2.0 * norm * f / 1.6;
  // The separable bound's sampled partial sums: N / m samples of a random
  // walk's size, 0.8 sqrt(N / 2) on average.
  const double m = separable_sample_period;
  const double samples = n / m * 0.8 * std::sqrt(0.5 * n);
  const double bound =
      c.arguments + f * u * ((11.0 * separable_safety_factor + 1.0) * n + 1.5 * (n + m) * (m + 1.0) + 3.0 * m * samples);
  c.separable_time = c.cells * n * product + c.cells * expected_refusal(bound, p.transform) * n * refused;
  return c;
}

// The NUFFT's time with G groups (one core).
double nufft_time(const separable_problem& p, const cost_estimate& c, int32_t groups, int thread_count) {
  constexpr double refused = 3.0;
  constexpr double factors = 1.2;
  constexpr double spreading = 12.0;
  constexpr double transform = 0.35;
  constexpr double per_cell = 6.0;
  const double n = c.modes;
  const double g = groups;
  // Part A's S: about N^2 / (4G) for values near 0, plus the group ends.
  const double bound = 1.6 * c.arguments + c.transform + p.amplitude * u * (0.25 * n * n / g + 40.0 * n + g * n);
  const double share = expected_refusal(bound, p.transform);
  // The refused cells wait on each thread, in lists of at most
  // pending_limit, each over its share of the rows, for the scattered
  // products (where they pay) and then the direct sum.
  const double threads = std::max(1, thread_count);
  const double waiting = c.cells * share / threads;
  const double lists = std::max(1.0, std::ceil(waiting / static_cast<double>(pending_limit)));
  const double list_cells = waiting / lists;
  const double list_rows = std::max(1.0, c.rows / threads / lists);
  const double rows_used = list_rows * -std::expm1(-list_cells / list_rows);
  const double columns_used = p.ncols * -std::expm1(-list_cells / p.ncols);
  const double settling = settling_cost(list_cells, rows_used, columns_used, refused);
  return c.rows * (n * (factors + spreading) + g * c.fine * std::log2(c.fine) * transform) + g * c.cells * per_cell +
         c.cells * share * n * settling;
}

}  // namespace

int32_t prefix_groups(const separable_problem& p, int thread_count) {
  const cost_estimate c = estimate_costs(p);
  int32_t best = 1;
  for (int32_t g : {2, 4, 8}) {
    if (nufft_time(p, c, g, thread_count) < nufft_time(p, c, best, thread_count)) best = g;
  }
  return best;
}

}  // namespace nufft

using namespace nufft;

double nufft_cost_ratio(const separable_problem& p, const column_step& step, int thread_count) {
  (void)step;
  // The NUFFT's setup runs on one thread: the window's weights per mode,
  // its aliasing sums and deconvolution per column.
  constexpr double setup_per_mode = 1000.0;
  constexpr double setup_per_column = 15000.0;
  const double threads = std::max(1, thread_count);
  const cost_estimate c = estimate_costs(p);
  const double setup = setup_per_mode * c.modes + setup_per_column * p.ncols;
  return (nufft_time(p, c, prefix_groups(p, thread_count), thread_count) / threads + setup) /
         (c.separable_time / threads);
}
