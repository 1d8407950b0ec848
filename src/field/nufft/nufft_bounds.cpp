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
#include "field/nufft/nufft_bounds.h"

#include <bit>
#include <cmath>

#include "digits/same_text.h"

namespace nufft {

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

// 3 Q(n), Q(n) = sum_{j=1..n} 2^floor(log2 j), for an integer 1 <= n < 2^25:
// 4^k - 1 + 3 (n - 2^k + 1) 2^k, every step an integer below 2^53, exact.
namespace {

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

}  // namespace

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
  if (!same_final_text_between(p, r, c, v - least, v + least)) return false;
  const double gaps = job.k->argument_gaps(job.gaps, p.x_scaled[c - 1], job.row_coord[r - 1], c - 1);
  const double gap = gaps * (1.0 + 5.0 * u) + (c - 1) * setup.step_error_sum;
  const double e = scale * (base + f * gap) + 2.0 * u * size;
  return same_final_text_between(p, r, c, v - e, v + e);
}

}  // namespace nufft
