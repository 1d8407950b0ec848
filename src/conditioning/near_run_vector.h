// The near part's functions in the lanes of a vector type (field/lanes_*.h):
// the same operations, in the same order, as the scalar body
// (near_run_body.h), so each lane gets the bits the scalar code would give it. Include it only
// from a file compiled for the lanes' instruction set.
#pragma once

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdint>

#include "conditioning/near_part.h"

namespace {

// run_distance's operations (near_part.h), in this file's own copy: an
// inline function shared with files built for other instruction sets could
// be linked in from this one's.
double lane_run_distance(const model_frame& f, double dx, double dy) {
  // Multiplies by the reciprocals, as run_correlations_lanes does with inv_lx and inv_ly, so the
  // scalar recheck of out-of-table lanes sees the very h the lanes computed.
  const double along = (dx * f.cos_angle + dy * f.sin_angle) * (1.0 / f.length_x);
  const double across = (dy * f.cos_angle - dx * f.sin_angle) * (1.0 / f.length_y);
  return std::sqrt(along * along + across * across);
}

// scaled_distance's operations, likewise.
double lane_scaled_distance(const model_frame& f, double dx, double dy) {
  // Divides, as the vector loop of spherical_run_lanes does, so the tail columns get the bits a
  // full vector would give them.
  const double along = (dx * f.cos_angle + dy * f.sin_angle) / f.length_x;
  const double across = (dy * f.cos_angle - dx * f.sin_angle) / f.length_y;
  return std::sqrt(along * along + across * across);
}

// The columns first, first + 1, ... in the lanes.
template <class L>
typename L::vector lane_columns(int32_t first) {
  double offsets[L::width];
  // With width 4 and first 10 the lanes hold 10, 11, 12, 13; each step of a caller's loop adds
  // width to reach the next group.
  for (int j = 0; j < L::width; ++j) offsets[j] = j;
  return L::add(L::broadcast(static_cast<double>(first)), L::load(offsets));
}

// C at the offsets (first + j - u, dy), j from 0 to count - 1, into out.
template <class L>
void run_correlations_lanes(const correlation_table& c, double u_, double dy_, int32_t first, int32_t count,
                            double* out) {
  using V = typename L::vector;
  const model_frame& f = c.frame;
  const V ca = L::broadcast(f.cos_angle);
  const V sa = L::broadcast(f.sin_angle);
  const V inv_lx = L::broadcast(1.0 / f.length_x);
  const V inv_ly = L::broadcast(1.0 / f.length_y);
  const V dy = L::broadcast(dy_);
  const V dy_sa = L::mul(dy, sa);
  const V dy_ca = L::mul(dy, ca);
  const V u = L::broadcast(u_);
  const V knots = L::broadcast(knots_per_binade);
  // Each binade takes run_length = knots_per_binade + 5 consecutive values, and binade b starts at
  // b * run_length.
  const V run_length = L::broadcast(knots_per_binade + 5);
  const V bias = L::broadcast(1023.0 + least_binade);  // biased exponent of the first binade
  const V zero = L::zero();
  const V last_binade = L::broadcast(past_binade - least_binade - 1);
  const V one = L::broadcast(1.0);
  const V two = L::broadcast(2.0);
  const V three = L::broadcast(3.0);
  const V width = L::broadcast(L::width);
  // Columns are done in chunks of 256 so the out-of-table recheck only rewrites a small local
  // buffer; the vector loop stores whole vectors, so corr may get up to width - 1 values past
  // size, which are never copied out.
  constexpr int32_t chunk = 256;
  double corr[chunk];
  for (int32_t begin = 0; begin < count; begin += chunk) {
    const int32_t size = std::min(chunk, count - begin);
    V column = lane_columns<L>(first + begin);
    bool outside = false;
    for (int32_t j = 0; j < size; j += L::width) {
      const V du = L::sub(column, u);
      column = L::add(column, width);
      const V along = L::mul(L::add(L::mul(du, ca), dy_sa), inv_lx);
      const V across = L::mul(L::sub(dy_ca, L::mul(du, sa)), inv_ly);
      const V h = L::sqrt(L::add(L::mul(along, along), L::mul(across, across)));
      // binade_raw is h's exponent less least_binade: with least_binade -10, an h of 0.75
      // (exponent -1) lands in binade 9.
      const V binade_raw = L::sub(L::biased_exponent(h), bias);
      // A lane whose h lies below or above the tabled binades (h = 0 among them) sets outside for
      // the whole chunk; its binade is clamped so the gathers still read inside the table, and its
      // value is replaced after the loop.
      outside |= L::mask_bits(L::mask_or(L::lt(binade_raw, zero), L::gt(binade_raw, last_binade))) != 0;
      const V binade = L::min(L::max(binade_raw, zero), last_binade);
      const V x = L::sub(L::mul(L::significand(h), knots), knots);
      // k is the knot at or below h within its binade, and s is the fraction past it.
      const V k = L::trunc(x);
      const V s = L::sub(x, k);
      const V index = L::add(L::mul(binade, run_length), k);
      const double* v = c.values.data();
      const V v0 = L::gather(v, index);
      const V v1 = L::gather(v + 1, index);
      const V v2 = L::gather(v + 2, index);
      const V v3 = L::gather(v + 3, index);
      const V v4 = L::gather(v + 4, index);
      const V v5 = L::gather(v + 5, index);
      const V a = L::add(s, two);
      const V b = L::add(s, one);
      const V d = L::sub(s, one);
      const V ff = L::sub(s, two);
      const V g = L::sub(s, three);
      const V ab = L::mul(a, b);
      const V dfg = L::mul(L::mul(d, ff), g);
      const V sd = L::mul(s, d);
      // Six-point Lagrange interpolation on knots at s = -2..3, read as v0..v5; each weight is the
      // product of the other five factors over its denominator, v0's being (s + 1) s (s - 1)(s -
      // 2)(s - 3) / -120. At s = 0 only v2's weight is nonzero, (2)(1)(-1)(-2)(-3) / -12 = 1, so
      // the knot's own value comes back.
      V sum = L::mul(L::mul(L::mul(L::mul(b, s), dfg), L::broadcast(-1.0 / 120.0)), v0);
      sum = L::add(sum, L::mul(L::mul(L::mul(L::mul(a, s), dfg), L::broadcast(1.0 / 24.0)), v1));
      sum = L::add(sum, L::mul(L::mul(L::mul(ab, dfg), L::broadcast(-1.0 / 12.0)), v2));
      sum = L::add(sum, L::mul(L::mul(L::mul(L::mul(L::mul(ab, s), ff), g), L::broadcast(1.0 / 12.0)), v3));
      sum = L::add(sum, L::mul(L::mul(L::mul(L::mul(ab, sd), g), L::broadcast(-1.0 / 24.0)), v4));
      sum = L::add(sum, L::mul(L::mul(L::mul(L::mul(ab, sd), ff), L::broadcast(1.0 / 120.0)), v5));
      // The spherical parts are added exactly, with the same cubic as spherical_sum, on top of the
      // interpolated smooth part.
      for (const correlation_part& part : c.sphericals) {
        const V q = L::div(h, L::broadcast(part.scale));
        const V cubic = L::add(L::sub(one, L::mul(L::broadcast(1.5), q)), L::mul(L::broadcast(0.5), L::mul(L::mul(q, q), q)));
        sum = L::add(sum, L::select(L::lt(q, one), L::mul(L::broadcast(part.share), cubic), zero));
      }
      L::store(corr + j, sum);
    }
    // Only a chunk with an out-of-table lane pays for this scalar pass: it recomputes each
    // column's h with the lanes' operations, tests the exponent from its bits, and overwrites just
    // those entries with the model's correlation from c.source.
    if (outside) {
      for (int32_t j = 0; j < size; ++j) {
        const double h = lane_run_distance(f, static_cast<double>(first + begin + j) - u_, dy_);
        // The top bits of a positive double are its biased exponent; h = 0 has 0 there, so e =
        // -1023.
        const auto e = static_cast<int32_t>(std::bit_cast<uint64_t>(h) >> 52) - 1023;
        if (e < least_binade || e >= past_binade) corr[j] = model_correlation(c.source, h);
      }
    }
    // Only size values leave the chunk, so out gets exactly count entries in all.
    std::copy(corr, corr + size, out + begin);
  }
}

template <class L>
void near_products_lanes(const correlation_table& c, const near_share_table& chi, const near_run& run,
                         double* products) {
  using V = typename L::vector;
  const int32_t count = run.last - run.first + 1;
  if (count <= 0) return;
  run_correlations_lanes<L>(c, run.u, run.dy, run.first, count, products);
  const V u = L::broadcast(run.u);
  const V dy2 = L::broadcast(run.dy * run.dy);
  const V chi_per_step = L::broadcast(1.0 / near_share_table::step);
  const V chi_last = L::broadcast(near_share_table::intervals);
  const V one = L::broadcast(1.0);
  const V two = L::broadcast(2.0);
  const V three = L::broadcast(3.0);
  const V width = L::broadcast(L::width);
  V column = lane_columns<L>(run.first);
  // The shares are stored in whole vectors, so share has width extra entries for the last vector's
  // overrun past count; products get their correlations from run_correlations_lanes, which writes
  // exactly count.
  double share[near_run_most + L::width];
  for (int32_t j = 0; j < count; j += L::width) {
    const V du = L::sub(column, u);
    column = L::add(column, width);
    const V rho = L::sqrt(L::add(L::mul(du, du), dy2));
    // As in the scalar body: q in share-table steps clamped at intervals, m its whole part used as
    // the gather index, t the fraction.
    const V q = L::min(L::mul(rho, chi_per_step), chi_last);
    const V m = L::trunc(q);
    const V t = L::sub(q, m);
    const V t2 = L::mul(t, t);
    const V t3 = L::mul(t2, t);
    const V value0 = L::gather(chi.value.data(), m);
    const V slope0 = L::gather(chi.slope.data(), m);
    const V value1 = L::gather(chi.value.data() + 1, m);
    const V slope1 = L::gather(chi.slope.data() + 1, m);
    // The Hermite weights and sums keep the scalar body's order and grouping, so each lane rounds
    // as the scalar code does.
    V chi_sum = L::mul(L::add(L::sub(L::mul(two, t3), L::mul(three, t2)), one), value0);
    chi_sum = L::add(chi_sum, L::mul(L::add(L::sub(t3, L::mul(two, t2)), t), slope0));
    chi_sum = L::add(chi_sum, L::mul(L::add(L::mul(L::broadcast(-2.0), t3), L::mul(three, t2)), value1));
    chi_sum = L::add(chi_sum, L::mul(L::sub(t3, t2), slope1));
    L::store(share + j, chi_sum);
  }
  // The product is taken per column in a scalar loop, over the count entries only.
  for (int32_t j = 0; j < count; ++j) products[j] = products[j] * share[j];
}

template <class L>
void add_near_run_lanes(const correlation_table& c, const near_share_table& chi, const near_run& run,
                        double* cells) {
  const int32_t count = run.last - run.first + 1;
  if (count <= 0) return;
  // near_run_most entries suffice here, since the vector overrun stays within near_products_lanes'
  // own share buffer.
  double products[near_run_most];
  near_products_lanes<L>(c, chi, run, products);
  double* out = cells + run.first;
  const double alpha = run.alpha;
  for (int32_t j = 0; j < count; ++j) out[j] += alpha * products[j];
}

// The spherical parts' sums of a run in lanes, the scalar body's operations
// (near_run_body.h): into out (sums), or times alpha onto it (add).
template <class L, bool add>
void spherical_run_lanes(const model_frame& f, const correlation_part* parts, int32_t part_count, const near_run& run,
                         double* out) {
  using V = typename L::vector;
  // A count of 0 or less skips both loops below.
  const int32_t count = run.last - run.first + 1;
  const V ca = L::broadcast(f.cos_angle);
  const V sa = L::broadcast(f.sin_angle);
  const V lx = L::broadcast(f.length_x);
  const V ly = L::broadcast(f.length_y);
  const V dy = L::broadcast(run.dy);
  const V dy_sa = L::mul(dy, sa);
  const V dy_ca = L::mul(dy, ca);
  const V u = L::broadcast(run.u);
  const V one = L::broadcast(1.0);
  const V zero = L::zero();
  const V alpha = L::broadcast(run.alpha);
  const V width = L::broadcast(L::width);
  V column = lane_columns<L>(run.first);
  int32_t j = 0;
  // Only whole vectors run here, so nothing is loaded or stored past count in the caller's out;
  // with count 10 and width 4 the vectors cover 0..7 and the scalar tail does 8 and 9.
  for (; j + L::width <= count; j += L::width) {
    const V du = L::sub(column, u);
    column = L::add(column, width);
    // Divides by lx and ly rather than multiplying by reciprocals, to match scaled_distance in the
    // scalar body.
    const V along = L::div(L::add(L::mul(du, ca), dy_sa), lx);
    const V across = L::div(L::sub(dy_ca, L::mul(du, sa)), ly);
    const V h = L::sqrt(L::add(L::mul(along, along), L::mul(across, across)));
    V sum = zero;
    for (int32_t k = 0; k < part_count; ++k) {
      const V q = L::div(h, L::broadcast(parts[k].scale));
      const V cubic =
          L::add(L::sub(one, L::mul(L::broadcast(1.5), q)), L::mul(L::broadcast(0.5), L::mul(L::mul(q, q), q)));
      sum = L::add(sum, L::select(L::lt(q, one), L::mul(L::broadcast(parts[k].share), cubic), zero));
    }
    // add is a template argument, so each instance keeps one branch: add loads out, adds alpha
    // times the sum and stores; otherwise the sum overwrites out.
    if constexpr (add) {
      L::store(out + j, L::add(L::load(out + j), L::mul(alpha, sum)));
    } else {
      L::store(out + j, sum);
    }
  }
  for (; j < count; ++j) {
    const double h = lane_scaled_distance(f, static_cast<double>(run.first + j) - run.u, run.dy);
    double sum = 0.0;
    for (int32_t k = 0; k < part_count; ++k) {
      const double q = h / parts[k].scale;
      sum = sum + (q < 1.0 ? parts[k].share * (1.0 - 1.5 * q + 0.5 * (q * q * q)) : 0.0);
    }
    if constexpr (add) {
      out[j] += run.alpha * sum;
    } else {
      out[j] = sum;
    }
  }
}

template <class L>
void add_spherical_run_lanes(const model_frame& f, const correlation_part* parts, int32_t part_count,
                             const near_run& run, double* cells) {
  // out is shifted to cells + run.first so out[j] is column first + j, while spherical_sums_lanes
  // passes sums unshifted, with index 0 for first.
  spherical_run_lanes<L, true>(f, parts, part_count, run, cells + run.first);
}

template <class L>
void spherical_sums_lanes(const model_frame& f, const correlation_part* parts, int32_t part_count,
                          const near_run& run, double* sums) {
  spherical_run_lanes<L, false>(f, parts, part_count, run, sums);
}

template <class L>
void add_weighted_terms_lanes(const double* terms, int32_t count, const double* alphas, int32_t sets, double* cells,
                              int64_t stride) {
  for (int32_t s = 0; s < sets; ++s) {
    double* out = cells + s * stride;
    const double alpha = alphas[s];
    const typename L::vector a = L::broadcast(alpha);
    int32_t j = 0;
    // Per lane, a times the term is then added to out, in the scalar's order; the tail finishes
    // the last count mod width entries.
    for (; j + L::width <= count; j += L::width) {
      L::store(out + j, L::add(L::load(out + j), L::mul(a, L::load(terms + j))));
    }
    for (; j < count; ++j) out[j] += alpha * terms[j];
  }
}

}  // namespace
