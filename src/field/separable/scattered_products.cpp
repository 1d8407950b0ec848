// The bound of a scattered product against the direct sum.
//
// Notation as in separable_error_bound.h: u = 2^-53; per mode st, ct, k, ph;
// per cell X, Y, A = fl(ks X), B = fl(kc Y + ph), the table entries cA, sA,
// cB, sB from SLEEF's sincos u10; Cx, Cy, Phi, sigma as there; E_l the
// direct sum's partial sums, P*_l = sum_{i <= l} cos s*_i exactly. w is the
// vector width, m = 32 the sample period, m' = m / w.
//
// The product: mode l goes to lane j = l mod w; the modes are padded with
// zero factors to a multiple of m, whose terms are exact zeros and leave
// every lane as it was. In lane j, per mode, Q = fl(P + cA cB) and
// P = fl(Q - sA sB), both fused (the products exact), from P = 0. At the
// end h = fl(...fl(fl(a_0 + a_1) + a_2) ... + a_{w-1}) of the lanes' final
// values a_j, and v = fl(F h).
//
// Steps 1-3 of the separable bound are about each term on its own, not the
// order of the sums, and hold as they stand: over the modes,
// sum_l |c_l - (cA cB - sA sB)| <= Cx + Cy + u (Phi + (11 sigma + 1) N).
// 4'. Rounding of the product. In each lane every operation errs by at most
//    u times its result. After every period of m modes (counted from mode
//    0) each lane has taken m' of them, and |P_j| is sampled there into S
//    (over the periods and the lanes). Within a period each lane's |Q| and
//    |P| after its i-th term is at most the lane's value at the period's
//    start plus i (1 + O(u)), as each term is at most (1 + 2u)^2 in
//    magnitude: a lane's share of one period is at most 2 m' |P_j| +
//    m' (m' + 1), its value at the start being the previous sample (0 for
//    the first). Over ceil(N / m) <= N / m + 1 periods and w lanes:
//    u (2 m' S + w m' (m' + 1)(N / m + 1)) = u (2 m' S + (m' + 1)(N + m)).
//    The lanes' sum h: w - 1 roundings, each within u of a partial sum of
//    at most A = sum_j |a_j| (up to O(u)): u (w - 1) A.
// 5'. Rounding of the direct sum: u sum_l |E_l|, with |E_l| <= |P*_l| + D_N
//    (D_N the whole bound below, which each partial deviation stays within)
//    and, in the period after a sample at mode q, |P*_{q+i}| <= |P*_q| + i.
//    At the sample, P*_q is within D_N of the lanes' exact sum
//    H_q = sum_j P_j (every error so far is a part of the final bound), and
//    |H_q| is at most the lanes' sum in order, in absolute value, plus
//    (w - 1) u sum_j |P_j|; those absolute values are sampled into H. Over
//    the periods: u (m H + (N + m)(m + 1) / 2 + 2 N D_N) up to second-order
//    terms.
// 6'. Together: D_N (1 - 2 N u) <= Cx + Cy + u [Phi + (11 sigma + 1) N
//    + (m' + 1)(N + m) + (N + m)(m + 1) / 2 + 2 m' S + m H + (w - 1) A].
// 7.-8. As for the separable product: |v_d - v| <= (1 + u) F D_N +
//    2u (1 + u) |v|, and the interval's half-width e = E (1 + 4u) + 2u |v|.
//
// Evaluated per cell, the slack 1 + 1e-5 holding the second-order factors
// (2 N u <= 4.8e-7; the roundings of S, H, A and of the bound's own sums):
//   e = slack (F (Cx + Cy) + F u [Phi + (11 sigma + 1) N + (m' + 1)(N + m)
//              + 0.5 (N + m)(m + 1) + 2 m' S + m H + (w - 1) A] + 5 u |v|).
// Beside the separable bound's 3 m S this is smaller: the lanes' partial
// sums are random walks of N / w terms, so 2 m' S + m H is about half of it.
#include "field/separable/scattered_products.h"

#include <algorithm>
#include <cmath>

#include "digits/same_text.h"

namespace {

constexpr double u = 0x1p-53;
constexpr double slack = 1.0 + 1e-5;
// The factor tables of one block of modes, for every row and column with
// cells, take at most about this much.
constexpr std::size_t table_budget_bytes = std::size_t{8} << 20;
// The column tables of one band of cells, read again for each of its rows.
constexpr std::size_t band_bytes = std::size_t{256} << 10;
// Costs in nanoseconds per mode, on one core of the machine the figures in
// docs/speed.md come from: one table entry (a sine and a cosine of one
// coordinate), one cell's product, and one refused cell's direct sum, with
// the share of cells the products prove (about the separable method's
// share against the NUFFT's).
constexpr double entry_cost = 2.0;
constexpr double product_cost = 0.45;
constexpr double direct_cost = 2.0;
constexpr double proven_share = 0.7;

}  // namespace

separable_error_bound make_scattered_product_bound(const double* phase, int32_t mode_count, int32_t chains,
                                                   double amplitude, double scale) {
  const double m = separable_sample_period;
  const double n = mode_count;
  const double per_chain = m / chains;
  double phi = 0.0;
  for (int32_t l = 0; l < mode_count; ++l) phi += std::fabs(phase[l]);
  const double on_sum = scale * slack * u * amplitude;
  separable_error_bound b;
  b.constant = on_sum * (phi + (11.0 * separable_safety_factor + 1.0) * n + (per_chain + 1.0) * (n + m) +
                         0.5 * (n + m) * (m + 1.0));
  b.per_x = scale * slack * amplitude;
  b.per_y = scale * slack * amplitude;
  b.per_sample = on_sum;
  b.per_value = scale * slack * 5.0 * u;
  return b;
}

scattered_product_terms make_scattered_product_terms(const separable_problem& p, const separable_kernels& k,
                                                     const double* column_terms, const double* row_terms,
                                                     double scale) {
  const int32_t n = p.mode_count;
  const std::size_t padded =
      static_cast<std::size_t>((n + separable_sample_period - 1) / separable_sample_period) * separable_sample_period;
  scattered_product_terms t;
  t.sin_coef.assign(padded, 0.0);
  t.cos_coef.assign(padded, 0.0);
  t.phase.assign(padded, 0.0);
  for (int32_t l = 0; l < n; ++l) {
    t.sin_coef[l] = p.wave_number[l] * p.sin_angle[l];
    t.cos_coef[l] = p.wave_number[l] * p.cos_angle[l];
    t.phase[l] = p.phase[l];
  }
  t.column_terms = column_terms;
  t.row_terms = row_terms;
  t.bound = make_scattered_product_bound(p.phase, n, k.group_width, p.amplitude, scale);
  return t;
}

bool scattered_products_pay(int64_t cells, int64_t rows, int64_t columns) {
  const auto count = static_cast<double>(cells);
  return static_cast<double>(rows + columns) * entry_cost + count * product_cost <
         count * direct_cost * proven_share;
}

double settling_cost(double cells, double rows, double columns, double direct) {
  if (!(cells >= 1.0) || !scattered_products_pay(static_cast<int64_t>(cells), static_cast<int64_t>(rows),
                                                  static_cast<int64_t>(columns))) {
    return direct;
  }
  return product_cost + (rows + columns) * entry_cost / cells + (1.0 - proven_share) * direct;
}

namespace {

// Gives each row and column with cells its table's place, in order, and
// returns the length of the blocks of modes; or 0 where the products would
// not pay (then the cells are left as they were). The cells end ordered by
// bands of columns whose tables stay in the core's cache, and by row within
// a band: each row's table is read once per band.
int32_t plan_tables(const separable_problem& p, const scattered_product_terms& t,
                    std::vector<std::pair<int32_t, int32_t>>& cells, scattered_product_scratch& s) {
  const std::size_t count = cells.size();
  if (s.row_slot.size() != static_cast<std::size_t>(p.nrows)) s.row_slot.assign(p.nrows, -1);
  if (s.column_slot.size() != static_cast<std::size_t>(p.ncols)) s.column_slot.assign(p.ncols, -1);
  s.rows.clear();
  s.columns.clear();
  for (const auto& [r, c] : cells) {
    if (s.row_slot[r - 1] < 0) {
      s.row_slot[r - 1] = 0;
      s.rows.push_back(r);
    }
    if (s.column_slot[c - 1] < 0) {
      s.column_slot[c - 1] = 0;
      s.columns.push_back(c);
    }
  }
  std::sort(s.rows.begin(), s.rows.end());
  std::sort(s.columns.begin(), s.columns.end());
  for (std::size_t i = 0; i < s.rows.size(); ++i) s.row_slot[s.rows[i] - 1] = static_cast<int32_t>(i);
  for (std::size_t i = 0; i < s.columns.size(); ++i) s.column_slot[s.columns[i] - 1] = static_cast<int32_t>(i);
  const std::size_t sides = s.rows.size() + s.columns.size();
  const bool pays = scattered_products_pay(static_cast<int64_t>(count), static_cast<int64_t>(s.rows.size()),
                                           static_cast<int64_t>(s.columns.size()));

  // Blocks of modes whose tables fit the budget, whole sample periods
  // each. Each block takes every cell's state through the cache once more;
  // each table entry is memory the first call must obtain (a zeroed page,
  // dear on a virtual machine). About this length balances the two:
  // sqrt(0.3 N cells / (rows + columns)).
  const int32_t period = separable_sample_period;
  const auto padded = static_cast<std::size_t>(t.sin_coef.size());
  const std::size_t fitting = table_budget_bytes / (sides * 2 * sizeof(double)) / period * period;
  const double balanced = std::sqrt(0.3 * p.mode_count * static_cast<double>(count) / static_cast<double>(sides));
  const std::size_t wanted = static_cast<std::size_t>(balanced / period + 1.0) * period;
  const auto block = static_cast<int32_t>(std::clamp<std::size_t>(std::min(wanted, fitting), period, padded));
  const int32_t band = std::max<int32_t>(1, static_cast<int32_t>(band_bytes / (2 * sizeof(double) * block)));
  if (pays) {
    const auto band_of = [&](int32_t c) { return s.column_slot[c - 1] / band; };
    std::sort(cells.begin(), cells.end(), [&](const auto& a, const auto& b) {
      const int32_t ba = band_of(a.second);
      const int32_t bb = band_of(b.second);
      return ba != bb ? ba < bb : a < b;
    });
    s.row_of_cell.resize(count);
    s.column_of_cell.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      s.row_of_cell[i] = s.row_slot[cells[i].first - 1];
      s.column_of_cell[i] = s.column_slot[cells[i].second - 1];
    }
  }
  for (int32_t r : s.rows) s.row_slot[r - 1] = -1;
  for (int32_t c : s.columns) s.column_slot[c - 1] = -1;
  return pays ? block : 0;
}

// Every cell's products over all modes into s.state, a block of modes at
// a time: first each row's and each column's factors, then the cells two
// by two.
void multiply_all(const separable_problem& p, const separable_kernels& k, const scattered_product_terms& t,
                  std::size_t count, int32_t block, scattered_product_scratch& s) {
  const std::size_t stride = static_cast<std::size_t>(k.group_width) + 2;
  const int32_t n = p.mode_count;
  const auto padded = static_cast<int32_t>(t.sin_coef.size());
  // Every entry is written before it is read: no clearing pass.
  const std::size_t table_doubles = (s.rows.size() + s.columns.size()) * 2 * static_cast<std::size_t>(block);
  if (s.table_capacity < table_doubles) {
    s.tables.reset();
    s.tables.reset(new double[table_doubles]);
    s.table_capacity = table_doubles;
  }
  double* const row_tables = s.tables.get();
  double* const column_tables = row_tables + s.rows.size() * 2 * block;
  // One more cell's state: an odd last cell is paired with a spare.
  s.state.assign((count + 1) * stride, 0.0);
  for (int32_t l0 = 0; l0 < padded; l0 += block) {
    const int32_t b = std::min(block, padded - l0);
    const int32_t first_pad = std::clamp(n - l0, 0, b);
    const auto make = [&](double coord, const double* coef, const double* offset, double* out) {
      k.mode_factors(coord, coef + l0, offset == nullptr ? nullptr : offset + l0, b, out, out + b);
      std::fill(out + first_pad, out + b, 0.0);
      std::fill(out + b + first_pad, out + 2 * b, 0.0);
    };
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      make(p.y_scaled[s.rows[i] - 1], t.cos_coef.data(), t.phase.data(), row_tables + i * 2 * b);
    }
    for (std::size_t i = 0; i < s.columns.size(); ++i) {
      make(p.x_scaled[s.columns[i] - 1], t.sin_coef.data(), nullptr, column_tables + i * 2 * b);
    }
    const auto row = [&](std::size_t i) {
      return row_tables + static_cast<std::size_t>(s.row_of_cell[i]) * 2 * b;
    };
    const auto column = [&](std::size_t i) {
      return column_tables + static_cast<std::size_t>(s.column_of_cell[i]) * 2 * b;
    };
    for (std::size_t i = 0; i < count; i += 2) {
      const std::size_t i1 = i + 1 < count ? i + 1 : i;
      k.multiply_add_modes(row(i), column(i), s.state.data() + i * stride, row(i1), column(i1),
                           s.state.data() + (i + 1) * stride, b);
    }
  }
}

}  // namespace

int64_t prove_by_scattered_products(const separable_problem& p, const separable_kernels& k,
                                    const scattered_product_terms& t,
                                    std::vector<std::pair<int32_t, int32_t>>& cells, scattered_product_scratch& s) {
  const std::size_t count = cells.size();
  if (count == 0) return 0;
  const int32_t block = plan_tables(p, t, cells, s);
  if (block == 0) return 0;
  multiply_all(p, k, t, count, block, s);

  // The values, their bounds and the texts' test, 64 cells at a time.
  const int32_t width = k.group_width;
  const std::size_t stride = static_cast<std::size_t>(width) + 2;
  s.open.clear();
  s.open.reserve(count);  // nothing is obtained once cells are written
  int64_t proven_count = 0;
  const bool vector_test = k.certify_cells != nullptr && p.transform.cm_log != 1;
  cell_certification certification{t.bound, p.amplitude, p.transform.stand_dev, p.transform.average,
                                   same_text_decade_scales};
  double nugget_terms[64] = {};
  if (p.nugget.present) {
    certification.keep = p.nugget.keep;
    certification.nugget_terms = nugget_terms;
  }
  const double m = separable_sample_period;
  const double per_chain = m / width;
  for (std::size_t i0 = 0; i0 < count; i0 += 64) {
    const int32_t here = static_cast<int32_t>(std::min<std::size_t>(64, count - i0));
    const int32_t lanes = (here + width - 1) / width * width;
    double sums[64] = {};
    double samples[64] = {};
    double x[64] = {};
    double y[64] = {};
    double values[64];
    for (int32_t j = 0; j < here; ++j) {
      const double* state = s.state.data() + (i0 + j) * stride;
      double h = state[0];
      double size = std::fabs(state[0]);
      for (int32_t q = 1; q < width; ++q) {
        h += state[q];
        size += std::fabs(state[q]);
      }
      const auto [r, c] = cells[i0 + j];
      sums[j] = h;
      samples[j] = 2.0 * per_chain * state[width] + m * state[width + 1] + (width - 1) * size;
      x[j] = t.column_terms[c - 1];
      y[j] = t.row_terms[r - 1];
      if (p.nugget.present) nugget_terms[j] = p.grid[r][c];
    }
    const uint64_t proven =
        vector_test ? k.certify_cells(certification, sums, samples, x, y, lanes, values) : uint64_t{0};
    for (int32_t j = 0; j < here; ++j) {
      const auto [r, c] = cells[i0 + j];
      if ((proven >> j) & 1) {
        p.grid[r][c] = values[j];
        ++proven_count;
        continue;
      }
      const double v = sums[j] * p.amplitude;
      const double e = cell_error_bound(t.bound, x[j], y[j], samples[j], v);
      if (same_final_text_between(p, r, c, v - e, v + e)) {
        p.grid[r][c] = final_value(p, r, c, v);
        ++proven_count;
      } else {
        s.open.push_back(cells[i0 + j]);
      }
    }
  }
  // Copied, not swapped: the caller's list keeps the room it was given.
  cells.assign(s.open.begin(), s.open.end());
  return proven_count;
}
