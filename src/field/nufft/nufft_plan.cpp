#include "field/nufft/nufft_plan.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "field/nufft/nufft_bounds.h"
#include "field/nufft/nufft_window.h"
#include "field/nufft/transform_size.h"
#include "threads/worker_threads.h"

namespace nufft {

int32_t smooth_size(int64_t n) { return static_cast<int32_t>(smooth_transform_size(n)); }

// off t mod M, in fine-grid units, for t in [0, M) a long double: exact
// integer arithmetic on t's 64-bit significand, then one rounding to long
// double (2^-64 M at most); for t < 2^-26 the product itself, within 2^-64
// of it relative.
namespace {

long double offset_turn(int32_t offset, long double t, int32_t m) {
  if (t == 0.0L) return 0.0L;
  int exponent = 0;
  const long double fraction = std::frexp(t, &exponent);
  const int shift = 64 - exponent;
  if (shift > 90 || shift < 0) return std::fmod(static_cast<long double>(offset) * t, static_cast<long double>(m));
  const auto significand = static_cast<unsigned __int128>(static_cast<uint64_t>(std::ldexp(fraction, 64)));
  const unsigned __int128 modulus = static_cast<unsigned __int128>(m) << shift;
  const unsigned __int128 rest = (static_cast<unsigned __int128>(offset) * significand) % modulus;
  return std::ldexp(static_cast<long double>(rest), -shift);
}

// Positions, weights and modulations of the modes; returns sum_l delta_l.
double make_positions(const separable_problem& p, const column_step& step, nufft_setup& s) {
  const int32_t n = p.mode_count;
  const int32_t m = s.fine_size;
  const long double two_pi = 2.0L * pi_l;
  // The positions stay in long double: the weights are evaluated there, so
  // the position they stand for is t itself, 2^-64-close to the exact one,
  // where a double would put every mode some 2^-53 t off and the outputs
  // far from the centre (k up to ncols / 2) would pay |k| times that.
  std::vector<long double> t_exact(static_cast<std::size_t>(n));
  s.step_high.assign(static_cast<std::size_t>(n), 0.0);
  s.step_low.assign(static_cast<std::size_t>(n), 0.0);
  long double step_error = 0.0L;
  long double delta_sum = 0.0L;
  long double modulation_error = 0.0L;
  for (int32_t l = 0; l < n; ++l) {
    // t = k st a / (N - 1) M / (2 pi): some six roundings of 2^-64.
    const long double t = static_cast<long double>(p.wave_number[l]) * p.sin_angle[l] * step.numerator /
                          step.denominator * m / two_pi;
    long double reduced = std::fmod(t, static_cast<long double>(m));  // exact
    if (reduced < 0.0L) reduced += m;  // one rounding of 2^-64 M at most
    if (reduced >= m) reduced = 0.0L;  // M itself: the same point of the periodic grid
    const long double t_error = 8.0L * 0x1p-64L * std::fabs(t) + 2.0L * 0x1p-64L * m;
    delta_sum += t_error * (two_pi / m) * 1.01L;
    // The modulation's angle errs by off times t's error, plus the few
    // roundings of 2 pi turn / M.
    modulation_error += (s.offset * t_error * 1.01L + 4.0L * 0x1p-64L * m) * (two_pi / m);
    t_exact[l] = reduced;
    // omega_l itself, for the bound with the direct sum's own arguments:
    // three roundings of 2^-64 relative, then split into two doubles (lo
    // rounded once more, by 2^-53 of itself).
    const long double omega = static_cast<long double>(p.wave_number[l]) * p.sin_angle[l] * step.numerator /
                              step.denominator;
    const double high = static_cast<double>(omega);
    const double low = static_cast<double>(omega - high);
    s.step_high[l] = high;
    s.step_low[l] = low;
    // With the gaps' own roundings that grow with the step (argument_gaps).
    step_error += (3.01L * 0x1p-64L + 0x1p-105L) * std::fabs(omega) +
                  7.02L * 0x1p-106L * std::fabs(static_cast<long double>(high));
  }
  std::vector<int32_t> first(static_cast<std::size_t>(n));
  for (int32_t l = 0; l < n; ++l) {
    const int32_t j0 = static_cast<int32_t>(std::floor(t_exact[l])) - nufft_window_width / 2 + 1;
    first[l] = j0 < 0 ? j0 + m : j0;
  }
  // Cache-aware order: within each group of modes the spread walks the
  // fine grid once, from its start to its end, whatever its width.
  s.order.resize(static_cast<std::size_t>(n));
  std::iota(s.order.begin(), s.order.end(), 0);
  s.group_end.resize(static_cast<std::size_t>(s.groups));
  for (int32_t g = 0; g < s.groups; ++g) {
    const int32_t begin = static_cast<int32_t>(static_cast<int64_t>(n) * g / s.groups);
    const int32_t end = static_cast<int32_t>(static_cast<int64_t>(n) * (g + 1) / s.groups);
    s.group_end[g] = end;
    std::stable_sort(s.order.begin() + begin, s.order.begin() + end,
                     [&](int32_t a, int32_t b) { return first[a] < first[b]; });
  }
  s.start.resize(static_cast<std::size_t>(n));
  s.weights.resize(static_cast<std::size_t>(n) * nufft_window_width);
  s.modulation.resize(2 * static_cast<std::size_t>(n));
  long double most = 0.0L;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t l = s.order[i];
    s.start[i] = first[l];
    const long double base = std::floor(t_exact[l]) - nufft_window_width / 2 + 1;
    long double sum = 0.0L;
    for (int32_t q = 0; q < nufft_window_width; ++q) {
      const long double wq = window(t_exact[l] - (base + q));  // the difference is exact
      s.weights[static_cast<std::size_t>(i) * nufft_window_width + q] = static_cast<double>(wq);
      sum += wq;
    }
    most = std::max(most, sum);
    const long double turn = offset_turn(s.offset, t_exact[l], m);
    const long double angle = two_pi * turn / m;
    s.modulation[2 * static_cast<std::size_t>(i)] = static_cast<double>(std::cos(angle));
    s.modulation[2 * static_cast<std::size_t>(i) + 1] = static_cast<double>(std::sin(angle));
  }
  s.weight_sum = static_cast<double>(most * (1.0L + 1e-15L));
  // The most modes any fine point receives.
  std::vector<int32_t> touches(static_cast<std::size_t>(m), 0);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t q = 0; q < nufft_window_width; ++q) ++touches[(s.start[i] + q) % m];
  }
  const double most_touches = *std::max_element(touches.begin(), touches.end());
  s.compensation_factor = 2.0 * most_touches * u * u * (1.0 + 1e-6);
  s.modulation_error = static_cast<double>(modulation_error * (1.0L + 1e-6L));
  s.step_error_sum = static_cast<double>(step_error * (1.0L + 1e-6L));
  return static_cast<double>(delta_sum);
}

}  // namespace

void make_setup(const separable_problem& p, const column_step& step, const std::vector<double>& column_terms,
                int32_t groups, int thread_count, nufft_setup& s) {
  const int32_t n = p.mode_count;
  s.groups = std::clamp(groups, 1, n);
  s.fine_size = smooth_size(std::max<int64_t>(2 * static_cast<int64_t>(p.ncols), 2 * nufft_window_width));
  s.offset = p.ncols / 2;
  s.fft_factor = fft_error_factor(s.fine_size);
  const double delta_sum = make_positions(p, step, s);
  double ks = 0.0;
  for (int32_t l = 0; l < n; ++l) ks += std::fabs(p.wave_number[l] * p.sin_angle[l]);
  ks *= 1.0 + 1e-6;
  const long double h = 2.0L * pi_l / s.fine_size;
  const long double tail = alias_tail();
  // The window's transform and its aliases at output k, for |k| only: the
  // window is even, and so is every sum below. Some 33 transforms in long
  // double an output, shared among the threads.
  const int32_t most_k = std::max(s.offset, p.ncols - 1 - s.offset);
  std::vector<long double> centres(static_cast<std::size_t>(most_k) + 1);
  std::vector<double> alias_shares(centres.size());
  share_item_ranges(most_k + 1, 256, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t k = begin; k < end; ++k) {
      const long double xi = h * static_cast<long double>(k);
      const long double centre = window_transform(xi);
      long double aliases = tail;
      for (int32_t q = 1; q <= alias_terms; ++q) {
        aliases +=
            std::fabs(window_transform(xi - 2.0L * pi_l * q)) + std::fabs(window_transform(xi + 2.0L * pi_l * q));
      }
      centres[k] = centre;
      alias_shares[k] = static_cast<double>(aliases / centre * (1.0L + 1e-3L));
    }
  });
  s.deconvolution.resize(static_cast<std::size_t>(p.ncols));
  s.column_bound.resize(static_cast<std::size_t>(p.ncols));
  s.column_alias.resize(static_cast<std::size_t>(p.ncols));
  s.fine_index.resize(static_cast<std::size_t>(p.ncols));
  for (int32_t c = 0; c < p.ncols; ++c) {
    const int32_t k = c - s.offset;
    s.fine_index[c] = k < 0 ? k + s.fine_size : k;
    const long double centre = centres[std::abs(k)];
    const double eps_alias = alias_shares[std::abs(k)];
    s.deconvolution[c] = static_cast<double>(static_cast<long double>(p.amplitude) / centre);
    s.column_alias[c] = p.amplitude * (eps_alias * n * (1.0 + 1e-6) + std::abs(k) * delta_sum + s.modulation_error);
    s.column_bound[c] = p.amplitude * (eps_alias * n * (1.0 + 1e-6) + std::abs(k) * delta_sum + s.modulation_error +
                                       2.0001 * u * ks * std::fabs(p.x_scaled[c]) + column_terms[c]);
  }
}

}  // namespace nufft
