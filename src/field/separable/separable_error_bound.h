// A rigorous bound, per cell, on the distance between the value of the
// separable product and the value of the direct sum (row_kernel.h) for the
// same cell: |v_direct - v_separable| <= cell_error_bound(...).
//
// Notation: u = 2^-53, fl() one rounding to nearest; for mode l the doubles
// st = sin(theta_l), ct = cos(theta_l), k = k_l, ph = phi_l; for the cell the
// doubles X = fl(a x_c), Y = fl(b y_r), the same in both computations.
// M_l = |k| (|st| |X| + |ct| |Y|); s* = k (st X + ct Y) + ph exactly.
//
// Direct sum: t = fl(st X), w = fl(ct Y), q = fl(t + w), p = fl(q k),
// s = fl(p + ph), c_l = cosv(s); E_l = fl(E_{l-1} + c_l), E_0 = 0;
// v_d = fl(F E_N). cosv is SLEEF's cos u35: within 3.5 ulp for |s| <= 1e14,
// and an ulp of a result of magnitude <= 1 is at most 2u, so
// |c_l - cos s| <= 7u.
// Separable: ks = fl(k st), kc = fl(k ct), A = fl(ks X), B = fl(kc Y + ph)
// (one fused rounding); table entries from SLEEF's sincos u10, each within
// 1 ulp, a relative 2u, of the exact sine or cosine; per mode
// Q_l = fl(P_{l-1} + cA cB), P_l = fl(Q_l - sA sB) (fused: the products are
// exact), P_0 = 0; v_s = fl(F P_N).
//
// 1. Arguments. Let e_t = t - st X, e_w = w - ct Y (the errors of the
//    first products), e_A = A - ks X, e_ks = ks - k st, e_kc = kc - k ct,
//    e_B = B - (kc Y + ph). Then, with |delta_i| <= u for q, p and s,
//      s - s* = k (e_t + e_w) + k (t + w) delta_q + q k delta_p
//               + (p + ph) delta_s,
//      |s - s*| <= |k| (|e_t| + |e_w|) + u (3 M_l + |ph|)   (up to O(u^2) M_l),
//    and A + B - s* = e_A + e_ks X + e_B + e_kc Y, |e_B| <= u |B|:
//      |A + B - s*| <= |e_A| + |e_ks| |X| + u |B| + |e_kc| |Y|.
//    cos is 1-Lipschitz. The errors e_t, e_A, e_ks are the exact roundings
//    of products, each recovered exactly by a fused multiply-add (when it
//    underflows, its part below 2^-1074 is left to step 3's spare u), and
//    depend on the mode and the column only; e_w, e_kc and B on the mode
//    and the row only. So their sums over the modes are made once per
//    column and once per row (separable_kernels::argument_errors):
//      Cx = sum_l (|k| |e_t| + |e_A| + |e_ks| |X|) + 3u Ks |X|,
//      Cy = sum_l (|k| |e_w| + |e_kc| |Y| + u |B|) + 3u Kc |Y|,
//    with Ks = sum |k st|, Kc = sum |k ct|, Phi = sum |ph|: the argument
//    terms summed over l are at most Cx + Cy + u Phi. Each exact error is
//    at most u times its product and u |B| <= u (|k ct Y| + |ph|), so this
//    is never more than the plain u (6 (Ks |X| + Kc |Y|) + 2 Phi); as the
//    errors of roundings spread over half an ulp, it is about 4.3 rather
//    than 6 times u (Ks |X| + Kc |Y|) on average, which matters where the
//    arguments are large (short correlation lengths).
// 2. Products. With relative errors alpha..delta <= 2u on the four entries,
//    |cA cB - sA sB - cos(A + B)| <= (4u + 4u^2)(|cos A cos B| + |sin A sin B|)
//    <= 4u (1 + u) by Cauchy-Schwarz.
// 3. Per term: |c_l - (cA cB - sA sB)| <= (argument terms of 1) + u (11 + 1):
//    7 from the cosine and 4 from the tables (the libraries' claims, see
//    sigma below), 1 to spare for the absolute errors of underflowing
//    products (each below 2^-1074) and the library's DBL_MIN floor. Summed
//    over the modes: Cx + Cy + u (Phi + 12 N).
// 4. Rounding of the separable sum: sum_l u (|Q_l| + |P_l|). |P_l| is sampled
//    every m = 32 modes (P_0, P_m, P_2m, ...) into the cell's sample sum S.
//    A term is at most (1 + 2u)^2 in magnitude, so within the segment after
//    sample P_j, |Q_{j+i}|, |P_{j+i}| <= |P_j| + i (1 + O(m u)); one segment
//    contributes <= 2 m |P_j| + m (m + 1), and there are at most N / m + 1
//    segments: u (2 m S + (N + m)(m + 1)).
// 5. Rounding of the direct sum: sum_l u |E_l| with |E_l| <= |P_l| + D, D the
//    largest |E_l - P_l| over l, itself at most the final bound D_N (every
//    part of it grows with l): u (m S + (N + m)(m + 1) / 2 + N D_N).
// 6. Together: D_N (1 - N u) <= Cx + Cy + u [Phi + 12 N + 3 m S
//    + 1.5 (N + m)(m + 1)].
// 7. Value: |v_d - v_s| <= F D_N + u |F E_N| + u |F P_N|
//    <= (1 + u) F D_N + 2u (1 + u) |v_s|.
// 8. The interval [fl(v_s - e), fl(v_s + e)] holds [v_s - E, v_s + E] when
//    e (1 - u) >= E + u |v_s|: e = E (1 + 4u) + 2u |v_s| will do.
//
// Second-order terms are covered by the slack factor 1 + 1e-5: every
// relative quantity they carry is below 1e-6 (N u <= 2^31 u = 2.4e-7 for
// the computed sums Ks, Kc, Phi, S, Cx, Cy and for 1 / (1 - N u); O(m u) in
// step 4; a few u for evaluating the bound).
//
// Safety factor sigma = 2 on the libraries' share, the 11 N of step 3:
// their ulp bounds are their authors' tested claims, not proofs (measured
// maxima here: 1.83 ulp for cos u35, 0.86 ulp for sincos u10, both about
// half the claim), so a library that erred twice as much as it states is
// still covered. The rest is IEEE arithmetic, proven above.
//
// Resulting bound on |v_d - v_s|, as evaluated per cell (the slack holds
// the second-order factors):
//   e = slack (F (Cx + Cy) + F u [Phi + (11 sigma + 1) N + 3 m S
//              + 1.5 (N + m)(m + 1)] + 5 u |v_s|)
//
// The covariance models (covariance_model.h) reach these sums with
// st := px, ct := -py, k := 1 and X, Y the cell's column and row numbers
// (a = b = 1, so X = x_c and Y = y_r exactly). Nothing above assumes
// |st|, |ct| <= 1 or a normal k; step by step with k = 1:
// 1. k = 1 makes p = fl(q * 1) = q (delta_p = 0) and ks = st, kc = ct
//    exactly (e_ks = e_kc = 0). The exact errors e_t, e_A, e_w and the
//    u |B| term enter Cx and Cy as computed from these same tables, and
//    the 3u (Ks |X| + Kc |Y|) still covers the roundings of q and s, now
//    with M_l = |px| |X| + |py| |Y|.
// 2.-3. The table entries and cosines are of any argument below 1e14
//    (checked over the grid from the same |st|, |ct|, |k|, whatever their
//    size); a product px X that underflows errs by below 2^-1074, within
//    the unit to spare. Ks = sum |px| and Kc = sum |py| as computed
//    (relative error below N u, in the slack).
// 4.-8. Bound the sums and the value: every term is a cosine or a product
//    of table entries, at most 1 + O(u) whatever the argument.
// So the same evaluated bound holds. Heavy radial laws (exponential, small
// nu) make a few |px|, |py| large: Ks and Kc grow with them, and so does
// the share of cells left to the direct sum.
#pragma once

#include <cmath>
#include <cstdint>

struct separable_kernels;

struct separable_error_bound {
  // e(cell) = constant + per_x Cx + per_y Cy + per_sample S + per_value |v|
  double constant;
  double per_x;
  double per_y;
  double per_sample;
  double per_value;
};

inline constexpr double separable_safety_factor = 2.0;

// scale multiplies the whole bound: 1 in every run; tests and benchmarks
// use other values to show what a wrong bound would do.
separable_error_bound make_separable_error_bound(const double* sin_angle, const double* cos_angle,
                                                 const double* wave_number, const double* phase, int32_t mode_count,
                                                 double amplitude, double scale = 1.0);

// The column's and the row's argument terms Cx and Cy of step 1, for the
// coordinates z_i of one side: factor = st and coef = fl(k st) with no
// offset for columns, factor = ct, coef = fl(k ct) and offset = ph for
// rows. count is padded to whole vectors of the kernels' instruction set;
// coord and out must have room for it.
void separable_side_terms(const separable_kernels& k, const double* coord, int32_t count, const double* factor,
                          const double* wave_number, const double* coef, const double* offset, int32_t mode_count,
                          double* out);

// The half-width e of the interval around v = fl(F P_N) that holds the
// direct sum's value (step 8 included); x and y are the cell's column and
// row terms Cx and Cy (separable_side_terms).
inline double cell_error_bound(const separable_error_bound& b, double x, double y, double samples, double v) {
  return b.constant + b.per_x * std::fabs(x) + b.per_y * std::fabs(y) + b.per_sample * samples +
         b.per_value * std::fabs(v);
}
