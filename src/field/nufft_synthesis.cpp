// The per-cell error bound of the NUFFT synthesis.
//
// Notation as in separable_error_bound.h: u = 2^-53; per mode st, ct, k,
// ph; per cell X = X_c, Y = Y_r; s*_l = k (st X + ct Y) + ph exactly,
// T* = sum_l cos s*_l; Ks = sum |k st|, Kc = sum |k ct|, Phi = sum |ph|;
// Cx, Cy the column's and the row's argument terms (separable_side_terms).
// v_d = fl(F E_N) is the direct sum's value, v the NUFFT's.
//
// Part A, the direct sum against F T* (steps 1, 3 and 5 of the separable
// bound, without the product's share): arguments at most Cx + Cy + u Phi
// (Cx and Cy hold the direct arguments' errors |k| (|e_t| + |e_w|) and
// 3u M_l); cosines 7u each, times sigma; one u N to spare; accumulation
// u sum_l |E_l| <= u (S + N D_N), S >= sum_l |P*_l| for the exact partial
// sums P*_l = sum_{i <= l} cos s*_i, D_N the whole of Part A (second order).
// No partial sum of the direct sum is seen here, so S comes from the ends:
// |P*_l| <= l (each cosine is at most 1) and |P*_l| <= |T*| + N - l, with
// |T*| <= B = (|v| + E_B) / F from Part B. For f(l) = min(l, B + N - l),
// rising then falling, sum_{l=1..N} f(l) <= integral_0^N f + max f:
//   x0 = min((B + N) / 2, N),
//   S = x0^2 / 2 + (N - x0) (B + N - (N + x0) / 2) + x0.
// About F u N^2 / 4 for values near 0: the term that grows like N^1.5 and
// dominates at large N. Prefix transforms cut it: the modes are cut into G
// groups in the direct sum's order, and the fine grid after each group but
// the last is finished and transformed too. Its values bound |F P*| at the
// group's end with the bound E_B below (every term of E_B is a sum over the
// modes spread so far, at most the whole row's), so within group g of m_g
// modes |P*_{s+i}| <= min(A_g + i, B_g + m_g - i), A_g, B_g the bounds at
// its start (0 for the first) and end (B for the last), each at most N
// (|P*_l| <= l); summed in closed form, about F u N^2 / (4 G).
// The binade of each partial sum, not its size: E_l = fl(E_{l-1} + c_l)
// errs by at most half an ulp of E_l, which is u 2^floor(log2 |E_l|)
// (also where the exact sum lies just below a power of two and rounds up
// to it); so with U_l >= |E_l| and p(x) = 2^floor(log2 x) (non-decreasing,
// p(0) = 0) the rounding is at most u sum_l p(U_l), where u |E_l| gave
// u sum_l U_l: between 1/2 and 1 of it, about 2/3 over a run that crosses
// several binades. U_l = min(A_g + i, B_g + m_g - i) + D, D >= |E_l - P*_l|
// for every l: D <= D_N (each part of Part A grows with l) and
// D_N <= Cx + Cy + u Phi + (7 sigma + 1) u N + u sum_l (l + D), so
// D <= max Cx + max Cy + u Phi + (7 sigma + 1) u N + 2 u N^2 for N u < 1/4
// (partial_sum_error, one number per grid). p is non-decreasing, so with
// a = ceil(A_g + D), b = ceil(B_g + D) (integers) and any split point i0,
// sum_{i <= i0} p(a + i) + sum_{j = 0..m_g - i0 - 1} p(b + j + 1) bounds
// the group's share, and Q(n) = sum_{j=1..n} p(j) = (4^k - 1) / 3 + (n - 2^k + 1) 2^k,
// k = floor(log2 n), gives both sums as differences (group_rounding_bound).
// For N < 2^23 and D < 1 every value involved is an integer below 2^53,
// computed exactly; otherwise the integral form above (group_partial_bound).
// Both forms are bounds, so either proves a cell; the integral form, a
// few vector operations, goes first for every cell, and the binades only
// for those it cannot prove (their per-group bounds A_g, B_g are kept).
//
// Part B, v against F T*. Let omega_l = k st a / (N - 1) (st for the other
// models), the exact phase step per column: k st X_c = omega_l (c - 1) up
// to |k st| |X_c - a (c - 1) / (N - 1)| <= 2.0001 u |k st| |X_c| (two
// roundings; 0 where X_c = c - 1). psi_l = k ct Y + ph exactly.
// The fine grid has M points, h = 2 pi / M; mode l sits at t_l = omega_l / h
// reduced mod M, kept in long double (the weights are evaluated there), at
// x~_l = h t_l; its distance to omega_l mod 2 pi, delta_l, is bounded from
// the roundings of t (make_positions). Outputs are centred: index
// k = c - 1 - off, off = floor(ncols / 2), so |k h| <= pi / 2, and each
// strength carries m_l = exp(i off x~_l) (off t_l mod M by exact integer
// arithmetic on t_l's significand; its angle's own error, summed over the
// modes, is modulation_error).
// B1 positions: |exp(i k x~_l) - exp(i k omega_l)| <= |k| delta_l:
//    F (|k| sum delta + modulation_error + 2.0001 u Ks |X_c|).
// B2 strengths: s~_l = fl(z^_l m^_l), z^_l = (cos B, sin B) of
//    B = fl(kc Y + ph) from SLEEF's sincos u10 (the separable factors):
//    |B - psi_l| <= |e_kc| |Y| + u |B|, summed over l at most Cy;
//    table 2u sigma in modulus, m^ 1.5u, the complex product 2 sqrt2 u:
//    |s~_l - z_l m_l| <= |B_l - psi_l| + rho0, rho0 = (2 sigma + 4.5) u.
//    Term F (Cy + rho0 N) (it enters after B5, so it is not amplified by
//    the deconvolution).
// B3 weights: W~ = fl(phi(.)) evaluated in long double: relative eps_W <= 1.01u.
//    sum_j |sum_l s~_l (W~ - W)_lj| <= eps_W s_max sum |s~_l|, s_max =
//    max_l sum_q W_lq; sum |s~_l| <= N (1 + 1e-6).
// B4 spreading, compensated: each b_j += W s~ is p = fl(W s~), t = fl(b + p)
//    with both errors found exactly (a fused multiply-subtract, TwoSum) and
//    added to a compensation c_j, one rounding each: at most u times the
//    new c_j, itself at most u times the sum of |p| and |t| of the point's
//    operations so far; over at most n_max operations a point, the
//    compensation errs in all by at most 2 n_max u^2 (sum |p| + running),
//    running = sum |t| over every operation, sum |p| <= s_max N (1 + 1e-6).
//    The final b^_j = fl(b_j + c_j) adds u |b^_j|: in all
//    sum_j |b^_j - b_j| <= u (1 + u) ||b^||_1 + 2 n_max u^2 (s_max N + running).
// B5 FFT: |B^_k - DFT(b^)_k| <= eta ||b^||_1 (moduli; see fft_error_factor).
// B6 aliasing, exact arithmetic: by Poisson summation
//    sum_j b_j e^{i k j h} = sum_l s~_l e^{i k x~_l} [phi^(kh)
//        + sum_{p != 0} e^{-2 pi i p t_l} phi^(kh - 2 pi p)],
//    so dividing by phi^(kh) errs by at most eps_alias(k) sum |s~_l|,
//    eps_alias(k) = sum_{p != 0} |phi^(kh - 2 pi p)| / phi^(kh): |p| <= 16
//    evaluated (times 1 + 1e-3), the rest bounded in closed form (alias_tail).
// B7 deconvolution: v = fl(Re B^_k D^_k), D^_k = fl(F / phi^(kh)) within
//    u (1 + 1e-15) relative: |v - Re(B^_k) F / phi^(kh)| <= 2.001 u |v|, and
//    the errors of B5..B3 reach v times D^_k (1 + 2u).
// Together
//   E_B = D^_k (1 + 4u) [eta ||b^||_1 + B4 + eps_W s_max N (1 + 1e-6)]
//         + F [eps_alias(k) N (1 + 1e-6) + |k| sum delta + modulation_error
//              + 2.0001 u Ks |X_c| + Cx + Cy + rho0 N] + 2.001 u |v|
// (Cx is Part A's; it sits in the per-column term with B1 and B6; Cy is
// B2's). And |v_d - v| <= E_B + F [Cy + u Phi + (7 sigma + 1) u N + u S]
//   + u |v_d| (the rest of Part A, and the direct sum's final product),
//   |v_d| <= |v| + E.
// Interval: e = E (1 + 4u) + 2u |v| (step 8 of the separable bound).
// Second-order terms (N u, M u for the computed sums and norms, the
// evaluation of the bound) are held by slack = 1 + 1e-5, as there.
//
// With the direct sum's own arguments (for cells the bounds above refuse).
// Before its own roundings the transform computes F T', T' = sum_l cos theta_l,
// theta_l = (c - 1) omega_l + B_l, B_l the double its row factors were made
// of (B2) and omega_l the exact step (B1). Against T' Part B needs no
// argument term: B1 without 2.0001 u Ks |X_c|, B2 without Cy (the tables
// are within 2u sigma of exp(i B_l) itself). Part A against T': the
// cosines (7 sigma + 1) u N as before; |cos s_l - cos theta_l| <=
// |s_l - theta_l| for the direct sum's computed arguments s_l, whose sum G
// argument_gaps bounds per cell (omega_l = hi + lo within
// 3.01 2^-64 |omega_l|, from long double: (c - 1) times their sum more,
// and as much again for the gaps' own roundings that grow with c - 1);
// the accumulation u sum_l |E_l| <= u (S + N D_N), S as before (it bounds
// the exact arguments' partial sums) and D_N <= e / F, e the first bound.
// So
//   e' = [E_B' + F (G + (7 sigma + 1) u N + u (S + N e / F)) + 4u |v|] (1 + 4u)
//        + 2u |v| (with the slack, as above),
//   E_B' = E_B less F (2.0001 u Ks |X_c| + Cx + Cy): Cx, Cy, u Phi and the
// X_c rounding all replaced by G, which is the size of the errors that
// actually occur rather than of their worst case.
//
// Safety factors: sigma = 2 on SLEEF's stated ulp bounds, as for the
// separable product; and fft_safety_factor = 2 on the FFT's error model:
// FFTW's codelets (radices up to 64, split radix inside) are not analysed
// operation by operation here, so the bound takes the textbook per-stage
// constants for the factors of M and doubles them. Measured against an
// exact DFT (nufft_synthesis_test.cpp: M = 1000, 1536, 2250, white noise,
// spikes, smooth inputs), FFTW erred by at most 1.7 u ||b||_1 against a
// factor of 143-154 u. Like sigma, it rests on a model of the
// library rather than a proof; the other steps are IEEE arithmetic.
//
// The covariance models reach these sums with st := px, ct := -py, k := 1
// and X_c = c - 1 exactly (step numerator 1, denominator 1): every step
// above holds for any doubles st, ct, k (omega_l = px_l exactly); large
// |px| only make t's rounding, delta_l and with them the share of refused
// cells grow.
#include "field/nufft_synthesis.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

#include "progress/progress_dots.h"
#include "memory/address_space.h"
#include "field/argument_range.h"
#include "field/nufft_spread.h"
#include "field/refused_cells.h"
#include "field/scattered_products.h"
#include "field/separable_error_bound.h"
#include "field/transform_size.h"
#include "threads/worker_threads.h"
#include "digits/same_text.h"

namespace {

constexpr double u = 0x1p-53;
constexpr double slack = 1.0 + 1e-5;
constexpr double fft_safety_factor = 2.0;
constexpr double argument_limit = 1e14;  // as for the separable product
constexpr int32_t fewest_columns = 64;
// Window: continuous Kaiser-Bessel of half-width alpha = w / 2 with
// beta = pi w (1 - 1 / (2 sigma_fine)), sigma_fine = 2 the oversampling.
constexpr long double alpha = nufft_window_width / 2;
constexpr int32_t alias_terms = 16;  // p = +-1 .. +-16 evaluated
const long double pi_l = 3.141592653589793238462643383279502884L;
const long double beta = pi_l * nufft_window_width * 0.75L;

// I0(z) - 1 by its power series: positive terms, no cancellation.
long double bessel_i0_minus_1(long double z) {
  const long double q = z * z / 4.0L;
  long double term = 1.0L;
  long double sum = 0.0L;
  for (int k = 1; k < 400; ++k) {
    term *= q / (static_cast<long double>(k) * k);
    sum += term;
    if (term < sum * 1e-22L) break;
  }
  return sum;
}

const long double i0_beta = 1.0L + bessel_i0_minus_1(beta);

// phi(y) = (I0(beta sqrt(1 - (y / alpha)^2)) - 1) / I0(beta) for |y| < alpha:
// continuous, 0 at the ends.
long double window(long double y) {
  const long double r = y / alpha;
  if (!(r * r < 1.0L)) return 0.0L;
  return bessel_i0_minus_1(beta * std::sqrt(1.0L - r * r)) / i0_beta;
}

// Its Fourier transform, integral phi(y) exp(-i xi y) dy:
// 2 alpha / I0(beta) [sinh(sqrt(beta^2 - (alpha xi)^2)) / sqrt(..) - sin(alpha xi) / (alpha xi)],
// sinh turning into sin past alpha |xi| = beta.
long double window_transform(long double xi) {
  const long double y = std::fabs(alpha * xi);
  long double shape;
  if (y < beta) {
    const long double z = std::sqrt(beta * beta - y * y);
    shape = z > 1e-4L ? std::sinh(z) / z : 1.0L + z * z / 6.0L;
  } else {
    const long double z = std::sqrt(y * y - beta * beta);
    shape = z > 1e-4L ? std::sin(z) / z : 1.0L - z * z / 6.0L;
  }
  const long double sinc = y > 1e-6L ? std::sin(y) / y : 1.0L - y * y / 6.0L;
  return 2.0L * alpha / i0_beta * (shape - sinc);
}

// sum over |p| > alias_terms of |phi^(xi - 2 pi p)| for |xi| <= pi: for
// y = alpha |xi'| >= 2 beta, z = sqrt(y^2 - beta^2) >= (sqrt3 / 2) y and
// |sin z / z - sin y / y| <= beta^2 (1 + 1 / y) / (z y) <= 2 beta^2 / ((sqrt3 / 2) y^2);
// |xi'| >= pi (2 |p| - 1), and sum_{p > P} 1 / (2p - 1)^2 <= 1 / (2 (2P - 1)).
long double alias_tail() {
  const long double per_y2 = 2.0L * alpha / i0_beta * 2.0L * beta * beta / (std::sqrt(3.0L) / 2.0L);
  const long double sum_inv = 2.0L / ((alpha * pi_l) * (alpha * pi_l)) / (2.0L * (2 * alias_terms - 1));
  return per_y2 * sum_inv;
}

// The smallest 2^a 3^b 5^c >= n.
int32_t smooth_size(int64_t n) { return static_cast<int32_t>(smooth_transform_size(n)); }

// B5: per stage of radix r (2, 3 or 5, the factors of M) a rounding error of
// eta_r = mu + gamma_{2r} (sqrt2 + mu) of the stage's inputs, mu = 2u the
// twiddles' error, gamma_n = n u / (1 - n u) (Higham, Accuracy and
// Stability, Thm 24.2 for radix 2, componentwise: the exact later stages map
// a partition of the stage's values to each output with unit-modulus
// coefficients); stages compound by (1 + eta)^stages; doubled.
double fft_error_factor(int32_t m) {
  const double mu = 2.0 * u;
  const auto gamma = [](double n) { return n * u / (1.0 - n * u); };
  double eta = 0.0;
  for (int r : {2, 3, 5}) {
    while (m % r == 0) {
      eta += mu + gamma(2.0 * r) * (std::sqrt(2.0) + mu);
      m /= r;
    }
  }
  return fft_safety_factor * eta * std::exp(eta) * (1.0 + 1e-6);
}

struct nufft_setup {
  int32_t fine_size = 0;  // M
  int32_t offset = 0;     // off
  int32_t groups = 1;             // G: prefix transforms per row, the last the value
  std::vector<int32_t> group_end;  // per group, one past its last mode (mode order = spreading order)
  std::vector<int32_t> order;    // modes of each group by their first fine point
  std::vector<int32_t> start;    // first fine point, in that order
  std::vector<double> weights;   // w per mode, in that order
  std::vector<double> modulation;  // (cos, sin) of off x~_l, in that order
  std::vector<double> deconvolution;  // D^ per column, 0-based
  std::vector<double> column_bound;   // F (eps_alias N (1 + 1e-6) + (c - 1) sum delta + 2.0001 u Ks |X_c| + Cx_c)
  std::vector<double> column_alias;   // the same without 2.0001 u Ks |X_c| + Cx_c
  std::vector<double> step_high;      // omega_l = hi + lo up to step_error |omega_l|, per mode (mode order)
  std::vector<double> step_low;
  double step_error_sum = 0.0;        // sum_l (|omega_l - hi - lo| + 7.02 u^2 |hi|), per column step
  std::vector<int32_t> fine_index;    // (c - 1 - off) mod M per column
  double weight_sum = 0.0;            // s_max
  double fft_factor = 0.0;            // eta
  double modulation_error = 0.0;      // sum_l |angle of m^_l - off omega_l|, beyond its rounding
  double compensation_factor = 0.0;   // 2 n_max u^2 (B4)
};

// off t mod M, in fine-grid units, for t in [0, M) a long double: exact
// integer arithmetic on t's 64-bit significand, then one rounding to long
// double (2^-64 M at most); for t < 2^-26 the product itself, within 2^-64
// of it relative.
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

struct nufft_job {
  const separable_problem* p;
  const separable_kernels* k;
  const nufft_setup* setup;
  fftw_plan plan;
  nufft_spread_fn spread;
  nufft_finish_fn finish;
  std::vector<double> row_terms;  // Cy, padded
  std::vector<double> row_coord;  // Y, padded to whole batches
  double phase_sum = 0.0;         // Phi
  double partial_sum_error = 0.0; // D: the largest |E_l - P*_l| of any cell, in units of the sum
  bool binades = false;           // N < 2^23, D < 1: Part A's S by the partial sums' binades
  scattered_product_terms products;  // the second tier's
  std::vector<double> gap_coefficients;  // st, ct, k, hi, lo, each padded as the products' terms
  argument_gap_terms gaps{};
  std::atomic<int32_t> next_batch{0};
};

// The transforms' grids, aligned for FFTW's vector code. They come from
// aligned_alloc, which reports a failure, not from fftw_malloc, whose
// failure inside FFTW ends the process.
struct fftw_buffer {
  double* data = nullptr;
  fftw_buffer() = default;
  fftw_buffer(fftw_buffer&& o) noexcept : data(std::exchange(o.data, nullptr)) {}
  fftw_buffer& operator=(fftw_buffer&&) = delete;
  ~fftw_buffer() { std::free(data); }
  void obtain(std::size_t doubles) {
    const std::size_t bytes = (doubles * sizeof(double) + 63) / 64 * 64;
    data = static_cast<double*>(std::aligned_alloc(64, bytes));
    if (data == nullptr) throw std::bad_alloc();
  }
};

struct nufft_scratch {
  fftw_buffer grid;           // M points x 16 doubles
  fftw_buffer prefix;         // a copy of it to transform at a group's end
  std::vector<double> compensation;  // the spreading's rounding errors, per point and lane
  std::vector<double> group_sums;  // per row and column: the bound S so far
  std::vector<double> group_ends;  // per group but the last, row and column: the bound on |P*| at its end
  std::vector<double> table;  // N x [8 cos, 8 sin] of the batch's rows
  std::vector<double> strengths;  // N x 16, in spreading order
  std::vector<double> values;     // a row's values, padded to 64
  std::vector<double> bounds;
  std::vector<double> rests;   // a row's bounds without the accumulation term
  std::vector<double> partials;  // a row's Part A sums S
  std::vector<double> at_ends; // a row's bounds on |T*|
  std::vector<double> zeros;
  std::vector<std::pair<int32_t, int32_t>> refused;  // the batch's
  std::vector<std::pair<int32_t, int32_t>> pending;  // refused cells not yet settled
  std::vector<std::pair<int32_t, int32_t>> passed_over;  // those the products are not expected to prove
  scattered_product_scratch products;
  refused_cell_lanes refused_lanes;
};

// Refused cells wait for the second tier in lists of at most this many per
// thread: the more cells share each row's and column's factors, the less
// they cost, and the list and the products' state take some 200 bytes a
// cell.
constexpr std::size_t pending_limit = std::size_t{1} << 17;

// The cells the NUFFT's bound refused: first the separable product for just
// those cells (scattered_products.h), then the direct sum for what it
// cannot prove either. The lists' room and the direct sum's lanes are made
// before the work: nothing here obtains memory but the second tier, which
// only saves time.
void settle_refused(const nufft_job& job, nufft_scratch& s) {
  const separable_problem& p = *job.p;
  int64_t proven = 0;
  try {
    proven = prove_by_scattered_products(p, *job.k, job.products, s.pending, s.products);
  } catch (const std::bad_alloc&) {
    // Without its memory, every cell still waiting goes to the direct sum.
    s.products = scattered_product_scratch{};
  }
  const mode_terms modes{p.sin_angle, p.wave_number, p.phase, p.mode_count};
  for (const auto* cells : {&s.pending, &s.passed_over}) {
    write_direct_sums_of_cells(*job.k, modes, p.cos_angle, p.x_scaled, p.y_scaled, cells->data(), cells->size(),
                               p.amplitude, p.grid, s.refused_lanes);
  }
  if (p.counts != nullptr) {
    p.counts->products += proven;
    p.counts->refused += static_cast<int64_t>(s.pending.size() + s.passed_over.size());
  }
  s.pending.clear();
  s.passed_over.clear();
}

// Part A's S over one group of m modes: sum_{i=1..m} min(a + i, b + m - i)
// with a, b bounds on |P*| at the group's start and end (in units of the
// sum, not of the value: each cosine moves it by at most 1). The function
// rises then falls: at most its integral from 0 to m plus its largest value,
// itself at most a + b + m.
inline double group_partial_bound(double a, double b, double m) {
  const double x0 = std::clamp(0.5 * (b + m - a), 0.0, m);
  return a * x0 + 0.5 * x0 * x0 + (m - x0) * (b + m - 0.5 * (m + x0)) + (a + b + m);
}

// 3 Q(n), Q(n) = sum_{j=1..n} 2^floor(log2 j), for an integer 1 <= n < 2^25:
// 4^k - 1 + 3 (n - 2^k + 1) 2^k, every step an integer below 2^53, exact.
inline double binade_sum3(double n) {
  const double top = std::bit_cast<double>(std::bit_cast<uint64_t>(n) & 0xfff0000000000000ULL);  // 2^k
  return top * top - 1.0 + 3.0 * (n - top + 1.0) * top;
}

// The least integer >= x for 0 <= x < 2^31 (without a call to ceil).
inline double count_above(double x) {
  const double t = static_cast<double>(static_cast<int32_t>(x));
  return t < x ? t + 1.0 : t;
}

// The same share with each partial sum counted by its binade: at most
// sum_{i=1..m} p(min(a + i, b + m - i) + d). a and b are clamped to most
// (N; NaN and infinity too, as |P*| <= N whatever the transform says),
// raised by d (D > 0) and rounded up to integers ai, bi >= 1; split where
// the two lines cross (any split would be a bound): the rising part is
// Q(ai + split) - Q(ai), the falling part, bounded by p(bi + j + 1) for
// j = 0 .. m - split - 1 (p is non-decreasing), Q(bi + m - split) - Q(bi).
inline double group_rounding_bound(double a, double b, double m, double d, double most) {
  const double ai = count_above(std::min(most, a) + d);
  const double bi = count_above(std::min(most, b) + d);
  const double split = static_cast<double>(static_cast<int32_t>(std::clamp(0.5 * (bi + m - ai), 0.0, m)));
  constexpr double third = 1.0 / 3.0;  // its rounding is one of the bound's few u (slack)
  return (binade_sum3(ai + split) - binade_sum3(ai) + binade_sum3(bi + m - split) - binade_sum3(bi)) * third;
}


// Part A's S of the cell (row dr of the batch, 0-based column c) by its
// partial sums' binades, group by group, from the bounds on |P*| at each
// group's end that the prefix transforms gave.
double binade_sums(const nufft_job& job, const nufft_scratch& s, int32_t dr, int32_t c) {
  const nufft_setup& setup = *job.setup;
  const int32_t ncols = job.p->ncols;
  const double most = job.p->mode_count;
  double sums = 0.0;
  double a = 0.0;
  int32_t begin = 0;
  for (int32_t g = 0; g + 1 < setup.groups; ++g) {
    const double b = s.group_ends[(static_cast<std::size_t>(g) * nufft_batch_rows + dr) * ncols + c];
    sums += group_rounding_bound(a, b, setup.group_end[g] - begin, job.partial_sum_error, most);
    a = b;
    begin = setup.group_end[g];
  }
  return sums + group_rounding_bound(a, s.at_ends[c], job.p->mode_count - begin, job.partial_sum_error, most);
}

// The bound with the direct sum's own arguments (derived at the top) for
// the cell (r, c), both from 1, with value v: true where it proves the
// cell's text. The transform computes the sum over theta_l =
// (c - 1) omega_l + B_l, so Part B needs no argument term but the
// positions', and Part A, the direct sum against the same sum, the cell's
// gaps sum_l |s_l - theta_l| (argument_gaps), which replace
// 2.0001 u Ks |X_c|, Cx, both Cy and u Phi: where the arguments are long
// (short correlation lengths) those dominate the bound and are far above
// the rounding errors they allow for. e_first is the first bound's
// half-width, partials the cell's Part A sum S, fine its row's share of
// Part B. N operations a cell, so only for cells the cheaper bounds
// refuse, and only where the bound without the gaps would prove them.
bool argument_gaps_prove(const nufft_job& job, int32_t r, int32_t c, double v, double e_first, double partials,
                         double fine) {
  const separable_problem& p = *job.p;
  const nufft_setup& setup = *job.setup;
  const double f = p.amplitude;
  const double nd = p.mode_count;
  const double rho0 = (2.0 * separable_safety_factor + 4.5) * u;
  const double scale = p.argument_bound_scale * slack;
  const double size = std::fabs(v);
  const double e_b = setup.deconvolution[c - 1] * fine + setup.column_alias[c - 1] + f * rho0 * nd + 2.001 * u * size;
  // e_first / bound_scale: the first bound as proven, whatever a test made
  // of it.
  const double old = e_first / p.bound_scale;
  const double base =
      e_b + f * ((7.0 * separable_safety_factor + 1.0) * u * nd + u * (partials + nd * old / f)) + 4.0 * u * size;
  const double least = scale * base + 2.0 * u * size;
  if (!same_cell_text_between(v - least, v + least, p.transform)) return false;
  const double gaps = job.k->argument_gaps(job.gaps, p.x_scaled[c - 1], job.row_coord[r - 1], c - 1);
  const double gap = gaps * (1.0 + 5.0 * u) + (c - 1) * setup.step_error_sum;
  const double e = scale * (base + f * gap) + 2.0 * u * size;
  return same_cell_text_between(v - e, v + e, p.transform);
}

void compute_batch(nufft_job& job, nufft_scratch& s, int32_t batch) {
  const separable_problem& p = *job.p;
  const nufft_setup& setup = *job.setup;
  const int32_t n = p.mode_count;
  const int32_t m = setup.fine_size;
  const int32_t r0 = batch * nufft_batch_rows;
  const int32_t rows = std::min(nufft_batch_rows, p.nrows - r0);

  job.k->factor_table(job.row_coord.data() + r0, nufft_batch_rows, job.products.cos_coef.data(), p.phase, n,
                      nufft_batch_rows, s.table.data());
  for (int32_t i = 0; i < n; ++i) {
    const int32_t l = setup.order[i];
    const double* cb = s.table.data() + static_cast<std::size_t>(l) * nufft_point_doubles;
    const double* sb = cb + nufft_batch_rows;
    const double mc = setup.modulation[2 * static_cast<std::size_t>(i)];
    const double ms = setup.modulation[2 * static_cast<std::size_t>(i) + 1];
    double* out = s.strengths.data() + static_cast<std::size_t>(i) * nufft_point_doubles;
    for (int32_t r = 0; r < nufft_batch_rows; ++r) {
      out[2 * r] = cb[r] * mc - sb[r] * ms;
      out[2 * r + 1] = cb[r] * ms + sb[r] * mc;
    }
  }
  double* grid = s.grid.data;
  const std::size_t grid_doubles = static_cast<std::size_t>(m) * nufft_point_doubles;
  std::fill(grid, grid + grid_doubles, 0.0);
  std::fill(s.compensation.begin(), s.compensation.end(), 0.0);
  double running[nufft_point_doubles] = {};
  double norms[nufft_point_doubles];

  const double nd = n;
  const double f = p.amplitude;
  const double per_fine = 1.01 * u * setup.weight_sum * nd * (1.0 + 1e-6);
  const double per_strength = setup.weight_sum * nd * (1.0 + 1e-6);  // sum |p| over the products
  const double rho0 = (2.0 * separable_safety_factor + 4.5) * u;
  const double direct_fixed = job.phase_sum * u + (7.0 * separable_safety_factor + 1.0) * u * nd;
  const double scale = p.bound_scale * slack;
  // The row's share of Part B's bound for the fine grid as it stands: every
  // term is a sum over the modes spread so far, so the bound of the whole
  // row holds each prefix too.
  const auto fine_bound = [&](int32_t dr) {
    const double norm = norms[2 * dr] + norms[2 * dr + 1];
    return (setup.fft_factor * norm + u * (1.0 + u) * norm +
            setup.compensation_factor * (running[2 * dr] + running[2 * dr + 1] + per_strength) + per_fine) *
           (1.0 + 4.0 * u);
  };
  int32_t begin = 0;
  for (int32_t g = 0; g < setup.groups; ++g) {
    const int32_t end = setup.group_end[g];
    job.spread(s.strengths.data() + static_cast<std::size_t>(begin) * nufft_point_doubles, setup.start.data() + begin,
               setup.weights.data() + static_cast<std::size_t>(begin) * nufft_window_width, end - begin, m, grid,
               s.compensation.data(), running);
    const double group_modes = end - begin;
    begin = end;
    if (g + 1 == setup.groups) break;
    // A prefix of the modes, in the direct sum's order: its transform
    // bounds the direct sum's partial sums at the group's end.
    job.finish(grid, s.compensation.data(), m, s.prefix.data, norms);
    fftw_execute_dft(job.plan, reinterpret_cast<fftw_complex*>(s.prefix.data),
                     reinterpret_cast<fftw_complex*>(s.prefix.data));
    for (int32_t dr = 0; dr < rows; ++dr) {
      const double fine = fine_bound(dr);
      const double row_b = f * (job.row_terms[r0 + dr] + rho0 * nd);
      double* sums = s.group_sums.data() + static_cast<std::size_t>(dr) * p.ncols;
      double* ends = s.group_ends.data() + (static_cast<std::size_t>(g) * nufft_batch_rows + dr) * p.ncols;
      const double* starts = ends - static_cast<std::size_t>(nufft_batch_rows) * p.ncols;
      for (int32_t c = 0; c < p.ncols; ++c) {
        const double v = s.prefix.data[static_cast<std::size_t>(setup.fine_index[c]) * nufft_point_doubles + 2 * dr] *
                         setup.deconvolution[c];
        const double size = std::fabs(v);
        const double e = setup.deconvolution[c] * fine + setup.column_bound[c] + row_b + 2.001 * u * size;
        const double at_end = (size + e) / f * (1.0 + 1e-6);
        const double a = g == 0 ? 0.0 : starts[c];
        sums[c] = (g == 0 ? 0.0 : sums[c]) + group_partial_bound(a, at_end, group_modes);
        ends[c] = at_end;
      }
    }
  }
  const double last_modes = n - (setup.groups == 1 ? 0 : setup.group_end[setup.groups - 2]);
  job.finish(grid, s.compensation.data(), m, grid, norms);
  fftw_execute_dft(job.plan, reinterpret_cast<fftw_complex*>(grid), reinterpret_cast<fftw_complex*>(grid));
  const bool vector_test = job.k->certify_cells != nullptr && p.transform.cm_log != 1;
  const cell_certification certification{{0.0, 1.0, 0.0, 0.0, 0.0}, 1.0, p.transform.stand_dev,
                                         p.transform.average, same_text_decade_scales};
  s.refused.clear();
  for (int32_t dr = 0; dr < rows; ++dr) {
    const int32_t r = r0 + dr + 1;
    const double cy = job.row_terms[r - 1];
    const double fine = fine_bound(dr);
    const double* sums_before = s.group_sums.data() + static_cast<std::size_t>(dr) * p.ncols;
    const bool first_group = setup.groups == 1;
    // The bounds at the start of the last group; with one group there is
    // none (and no table to point into).
    const double* last_start =
        first_group ? nullptr
                    : s.group_ends.data() +
                          (static_cast<std::size_t>(setup.groups - 2) * nufft_batch_rows + dr) * p.ncols;
    const double row_b = f * (cy + rho0 * nd);
    const double row_a = f * (cy + direct_fixed);
    for (int32_t c = 0; c < p.ncols; ++c) {
      const double v = grid[static_cast<std::size_t>(setup.fine_index[c]) * nufft_point_doubles + 2 * dr] *
                       setup.deconvolution[c];
      const double size = std::fabs(v);
      const double e_b = setup.deconvolution[c] * fine + setup.column_bound[c] + row_b + 2.001 * u * size;
      const double at_end = (size + e_b) / f * (1.0 + 1e-6);
      const double sums = first_group ? group_partial_bound(0.0, at_end, last_modes)
                                      : sums_before[c] + group_partial_bound(last_start[c], at_end, last_modes);
      const double rest = e_b + row_a + 4.0 * u * size;
      s.values[c] = v;
      s.partials[c] = sums;
      s.rests[c] = rest;
      s.at_ends[c] = at_end;
      s.bounds[c] = scale * (rest + f * u * sums) + 2.0 * u * size;
    }
    for (int32_t c0 = 0; c0 < p.ncols; c0 += 64) {
      const int32_t count = std::min(64, p.ncols - c0);
      uint64_t proven = 0;
      if (vector_test) {
        const int32_t lanes = (count + job.k->group_width - 1) / job.k->group_width * job.k->group_width;
        double out[64];
        proven = job.k->certify_cells(certification, s.values.data() + c0, s.zeros.data(), s.bounds.data() + c0,
                                      s.zeros.data(), lanes, out);
      }
      for (int32_t i = 0; i < count; ++i) {
        const int32_t c = c0 + i + 1;
        const double v = s.values[c - 1];
        if (!((proven >> i) & 1)) {
          const double e = s.bounds[c - 1];
          if (!same_cell_text_between(v - e, v + e, p.transform)) {
            // The cell's partial sums by their binades: a tighter bound,
            // too dear to evaluate for every cell.
            const double binades = job.binades ? binade_sums(job, s, dr, c - 1) : s.partials[c - 1];
            const double e2 = job.binades ? scale * (s.rests[c - 1] + f * u * binades) + 2.0 * u * std::fabs(v) : e;
            if (!(e2 < e) || !same_cell_text_between(v - e2, v + e2, p.transform)) {
              if (argument_gaps_prove(job, r, c, v, e, std::min(binades, s.partials[c - 1]), fine)) {
                p.grid[r][c] = v;
                if (p.counts != nullptr) ++p.counts->gaps;
                continue;
              }
              // The products' bound is at least its part without the
              // sampled sums: where that much around this value (within a
              // hair of theirs) already spans two texts, they are passed
              // over, and the cell goes straight to the direct sum.
              const double least = cell_error_bound(job.products.bound, job.products.column_terms[c - 1], cy, 0.0, v);
              if (same_cell_text_between(v - least, v + least, p.transform)) {
                s.refused.emplace_back(r, c);
              } else {
                s.passed_over.emplace_back(r, c);
              }
              continue;
            }
          }
        }
        p.grid[r][c] = v;
      }
    }
  }
  if (p.counts != nullptr) p.counts->cells += static_cast<int64_t>(rows) * p.ncols;
  s.pending.insert(s.pending.end(), s.refused.begin(), s.refused.end());
  if (s.pending.size() + s.passed_over.size() >= pending_limit) settle_refused(job, s);
  print_progress_dots(rows);
}

void run_batches(nufft_job& job, nufft_scratch& s) {
  const int32_t batches = (job.p->nrows + nufft_batch_rows - 1) / nufft_batch_rows;
  for (int32_t b = job.next_batch++; b < batches; b = job.next_batch++) compute_batch(job, s, b);
  settle_refused(job, s);
}

bool spreading_supported() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// FFTW's planner is not thread-safe: plans are made on one thread at a time.
std::mutex planner_lock;

}  // namespace

double nufft_fft_error_factor(int32_t fine_size) { return fft_error_factor(fine_size); }

bool nufft_applies(const separable_problem& p, double scale_x, double scale_y) {
  if (p.ncols < fewest_columns || p.nrows < 1) return false;
  if (!spreading_supported()) return false;
  if (!std::isfinite(scale_x) || !std::isfinite(scale_y)) return false;
  if (!std::isfinite(p.transform.average) || !std::isfinite(p.transform.stand_dev)) return false;
  return cosine_arguments_below(argument_limit, p.x_scaled, p.ncols, p.y_scaled, p.nrows, p.sin_angle, p.cos_angle,
                                p.wave_number, p.phase, p.mode_count);
}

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

int32_t prefix_groups(const separable_problem& p, int thread_count) {
  const cost_estimate c = estimate_costs(p);
  int32_t best = 1;
  for (int32_t g : {2, 4, 8}) {
    if (nufft_time(p, c, g, thread_count) < nufft_time(p, c, best, thread_count)) best = g;
  }
  return best;
}

}  // namespace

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

bool synthesize_nufft(const separable_problem& p, const column_step& step, const separable_kernels& kernels,
                      int thread_count, int32_t groups) {
  nufft_setup setup;
  nufft_job job;
  job.p = &p;
  job.k = &kernels;
  job.setup = &setup;
#if defined(__x86_64__)
  const bool wide = __builtin_cpu_supports("avx512f");
  job.spread = wide ? nufft_spread_avx512 : nufft_spread_avx2;
  job.finish = wide ? nufft_finish_avx512 : nufft_finish_avx2;
#endif
  const int32_t n = p.mode_count;
  const int32_t batches = (p.nrows + nufft_batch_rows - 1) / nufft_batch_rows;
  const int threads = std::clamp(thread_count, 1, batches);
  const int32_t width = kernels.group_width;
  const auto round_up = [](int32_t a, int32_t b) { return (a + b - 1) / b * b; };
  std::vector<double> column_terms;
  std::vector<double> column_coord;
  std::vector<nufft_scratch> scratch;
  try {
    column_terms.assign(static_cast<std::size_t>(round_up(p.ncols, width)), 0.0);
    column_coord.assign(column_terms.size(), 0.0);
    const int32_t padded_rows = round_up(p.nrows, std::max(width, nufft_batch_rows));
    job.row_terms.assign(static_cast<std::size_t>(padded_rows), 0.0);
    job.row_coord.assign(static_cast<std::size_t>(padded_rows), p.y_scaled[p.nrows - 1]);
    // fl(k st), fl(k ct) and the phases, padded: the side terms, the row
    // factors and the second tier all read them. The side terms are filled
    // in below.
    job.products =
        make_scattered_product_terms(p, kernels, column_terms.data(), job.row_terms.data(), p.product_bound_scale);
    for (int32_t l = 0; l < n; ++l) job.phase_sum += std::fabs(p.phase[l]);
    job.phase_sum *= 1.0 + 1e-6;
    std::copy(p.x_scaled, p.x_scaled + p.ncols, column_coord.begin());
    std::copy(p.y_scaled, p.y_scaled + p.nrows, job.row_coord.begin());
    // The side terms, N operations a coordinate, shared among the threads
    // in whole vectors.
    const int64_t piece = round_up(256, width);
    share_item_ranges(static_cast<int64_t>(column_coord.size()), piece, threads, [&](int64_t begin, int64_t end) {
      separable_side_terms(kernels, column_coord.data() + begin, static_cast<int32_t>(end - begin), p.sin_angle,
                           p.wave_number, job.products.sin_coef.data(), nullptr, n, column_terms.data() + begin);
    });
    // Cy of the padding rows is never read.
    std::vector<double> row_side(job.row_coord.begin(), job.row_coord.begin() + round_up(p.nrows, width));
    share_item_ranges(static_cast<int64_t>(row_side.size()), piece, threads, [&](int64_t begin, int64_t end) {
      separable_side_terms(kernels, row_side.data() + begin, static_cast<int32_t>(end - begin), p.cos_angle,
                           p.wave_number, job.products.cos_coef.data(), p.phase, n, job.row_terms.data() + begin);
    });
    make_setup(p, step, column_terms, groups > 0 ? groups : prefix_groups(p, thread_count), threads, setup);
    // The gaps' per-mode terms, padded with zeros (whose arguments are all
    // 0: no gap) as the products' are.
    const std::size_t padded = job.products.sin_coef.size();
    job.gap_coefficients.assign(5 * padded, 0.0);
    double* gap_terms = job.gap_coefficients.data();
    for (int32_t l = 0; l < n; ++l) {
      gap_terms[l] = p.sin_angle[l];
      gap_terms[padded + l] = p.cos_angle[l];
      gap_terms[2 * padded + l] = p.wave_number[l];
      gap_terms[3 * padded + l] = setup.step_high[l];
      gap_terms[4 * padded + l] = setup.step_low[l];
    }
    job.gaps = argument_gap_terms{gap_terms,
                                  gap_terms + padded,
                                  gap_terms + 2 * padded,
                                  job.products.phase.data(),
                                  job.products.cos_coef.data(),
                                  gap_terms + 3 * padded,
                                  gap_terms + 4 * padded,
                                  static_cast<int32_t>(padded)};
    const double nd = n;
    job.partial_sum_error =
        (*std::max_element(column_terms.begin(), column_terms.end()) +
         *std::max_element(job.row_terms.begin(), job.row_terms.end()) + job.phase_sum * u +
         (7.0 * separable_safety_factor + 1.0) * u * nd + 2.0 * u * nd * nd) *
        (1.0 + 1e-6);
    // Below these every count in group_rounding_bound is an exact integer.
    job.binades = nd < 0x1p23 && job.partial_sum_error < 1.0;
    const std::size_t grid_doubles = static_cast<std::size_t>(setup.fine_size) * nufft_point_doubles;
    const std::size_t row_doubles = static_cast<std::size_t>(round_up(p.ncols, 64));
    // A batch refuses at most its cells; the lists wait until they hold
    // pending_limit (or the whole grid), so each has room for that and a
    // batch more.
    const std::size_t batch_cells = static_cast<std::size_t>(nufft_batch_rows) * p.ncols;
    const std::size_t list_cells =
        std::min(pending_limit, static_cast<std::size_t>(p.nrows) * static_cast<std::size_t>(p.ncols)) + batch_cells;
    make_worker_scratch(scratch, threads, [&](nufft_scratch& s) {
      s.grid.obtain(grid_doubles);
      s.table.resize(static_cast<std::size_t>(n) * nufft_point_doubles);
      s.compensation.resize(grid_doubles);
      s.strengths.resize(static_cast<std::size_t>(n) * nufft_point_doubles);
      s.refused.reserve(batch_cells);
      s.pending.reserve(list_cells);
      s.passed_over.reserve(list_cells);
      make_refused_cell_lanes(s.refused_lanes, width);
      if (setup.groups > 1) {
        s.prefix.obtain(grid_doubles);
        s.group_sums.resize(static_cast<std::size_t>(p.ncols) * nufft_batch_rows);
        s.group_ends.resize(static_cast<std::size_t>(p.ncols) * nufft_batch_rows * (setup.groups - 1));
      }
      s.values.assign(row_doubles, 1.0);
      s.bounds.assign(row_doubles, 0.0);
      s.rests.assign(row_doubles, 0.0);
      s.partials.assign(row_doubles, 0.0);
      s.at_ends.assign(row_doubles, 0.0);
      s.zeros.assign(row_doubles, 0.0);
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
  // FFTW's planner ends the process where its own memory runs out, so the
  // room it needs (at most some 16 bytes a point and 300 KiB, measured; here
  // four times that) is made sure of first, while no other thread obtains
  // any. The plan buffers nothing: its transforms then obtain no memory as
  // they run, where a buffered one would, and could fail, in every batch.
  const std::size_t planner_room = (std::size_t{4} << 20) + std::size_t{64} * static_cast<std::size_t>(setup.fine_size);
  {
    const std::lock_guard<std::mutex> hold(planner_lock);
    if (!address_space_available(planner_room)) return false;
    // Eight interleaved transforms of M points, in place. Any plan gives
    // values within the bound; FFTW_ESTIMATE keeps the start cheap.
    int size = setup.fine_size;
    job.plan = fftw_plan_many_dft(1, &size, nufft_batch_rows, reinterpret_cast<fftw_complex*>(scratch[0].grid.data),
                                  nullptr, nufft_batch_rows, 1, reinterpret_cast<fftw_complex*>(scratch[0].grid.data),
                                  nullptr, nufft_batch_rows, 1, FFTW_BACKWARD, FFTW_ESTIMATE | FFTW_NO_BUFFERING);
    if (job.plan == nullptr) {
      fftw_cleanup();
      return false;
    }
  }
  std::exception_ptr failure;
  try {
    run_on_worker_threads(scratch.size(), [&job, &scratch](std::size_t i) { run_batches(job, scratch[i]); });
  } catch (...) {
    failure = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> hold(planner_lock);
    fftw_destroy_plan(job.plan);
    // The planner's own tables too: no plan is left, and a run's memory is
    // all given back.
    fftw_cleanup();
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}
