// The separable kernels written once for any vector width. Each translation
// unit that includes it is compiled for one instruction set and supplies a
// `lanes` type (see row_kernel_vector.h) with, beyond the direct kernel's
// operations, fma, fnmadd, abs and sincos.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "field/separable/refused_cells_vector.h"
#include "field/separable/separable_kernel.h"
#include "digits/same_text.h"

template <class lanes>
void factor_table_vector(const double* coord, int32_t count, const double* coef, const double* offset,
                         int32_t mode_count, int32_t pack, double* out) {
  using v = typename lanes::vector;
  constexpr int width = lanes::width;
  for (int32_t g = 0; g < count; g += pack) {
    double* dst = out + static_cast<int64_t>(g) * mode_count * 2;
    for (int32_t l = 0; l < mode_count; ++l) {
      const v k = lanes::broadcast(coef[l]);
      const v off = offset != nullptr ? lanes::broadcast(offset[l]) : lanes::zero();
      for (int32_t i = 0; i < pack; i += width) {
        // A pack that is not a whole number of vectors (a tile of 3 rows)
        // goes through a full vector and keeps its own entries only.
        const int32_t used = pack - i < width ? pack - i : width;
        double arg_in[width] = {};
        for (int32_t j = 0; j < used; ++j) arg_in[j] = coord[g + i + j];
        const v arg = lanes::fma(k, lanes::load(arg_in), off);
        v s;
        v c;
        lanes::sincos(arg, s, c);
        if (used == width) {
          lanes::store(dst + i, c);
          lanes::store(dst + pack + i, s);
        } else {
          double cos_out[width];
          double sin_out[width];
          lanes::store(cos_out, c);
          lanes::store(sin_out, s);
          for (int32_t j = 0; j < used; ++j) {
            dst[i + j] = cos_out[j];
            dst[pack + i + j] = sin_out[j];
          }
        }
      }
      dst += 2 * pack;
    }
  }
}

// R rows x V vectors of accumulators stay in registers over the block.
template <class lanes, int R, int V>
void multiply_add_tile_vector(const double* u, const double* v, int32_t mode_count, double* acc, double* samples,
                              int32_t stride) {
  using vec = typename lanes::vector;
  constexpr int width = lanes::width;
  constexpr int W = V * width;
  vec sum[R][V];
  for (int r = 0; r < R; ++r) {
    for (int j = 0; j < V; ++j) sum[r][j] = lanes::load(acc + r * stride + j * width);
  }
  for (int32_t start = 0; start < mode_count; start += separable_sample_period) {
    const int32_t end = start + separable_sample_period < mode_count ? start + separable_sample_period : mode_count;
    for (int32_t l = start; l < end; ++l) {
      const double* up = u + static_cast<int64_t>(l) * 2 * R;
      const double* vp = v + static_cast<int64_t>(l) * 2 * W;
      vec vc[V];
      vec vs[V];
      for (int j = 0; j < V; ++j) {
        vc[j] = lanes::load(vp + j * width);
        vs[j] = lanes::load(vp + W + j * width);
      }
      for (int r = 0; r < R; ++r) {
        const vec cu = lanes::broadcast(up[r]);
        const vec su = lanes::broadcast(up[R + r]);
        for (int j = 0; j < V; ++j) {
          sum[r][j] = lanes::fma(cu, vc[j], sum[r][j]);
          sum[r][j] = lanes::fnmadd(su, vs[j], sum[r][j]);
        }
      }
    }
    if (end - start == separable_sample_period) {
      for (int r = 0; r < R; ++r) {
        for (int j = 0; j < V; ++j) {
          double* p = samples + r * stride + j * width;
          lanes::store(p, lanes::add(lanes::load(p), lanes::abs(sum[r][j])));
        }
      }
    }
  }
  for (int r = 0; r < R; ++r) {
    for (int j = 0; j < V; ++j) lanes::store(acc + r * stride + j * width, sum[r][j]);
  }
}

// See separable_kernels::argument_errors.
template <class lanes>
void argument_errors_vector(const double* coord, int32_t count, const double* factor, const double* wave_number,
                            const double* coef, const double* coef_error, const double* offset, int32_t mode_count,
                            double* out) {
  using v = typename lanes::vector;
  constexpr int width = lanes::width;
  const v u = lanes::broadcast(0x1p-53);
  for (int32_t i = 0; i < count; i += width) {
    const v z = lanes::load(coord + i);
    const v z_size = lanes::abs(z);
    v sum = lanes::zero();
    for (int32_t l = 0; l < mode_count; ++l) {
      // fl(a z) - a z is a double: the fused a z - fl(a z) gives it exactly.
      const v a = lanes::broadcast(factor[l]);
      const v direct_error = lanes::abs(lanes::fnmadd(a, z, lanes::mul(a, z)));
      sum = lanes::add(sum, lanes::mul(lanes::abs(lanes::broadcast(wave_number[l])), direct_error));
      const v c = lanes::broadcast(coef[l]);
      if (offset == nullptr) {
        sum = lanes::add(sum, lanes::abs(lanes::fnmadd(c, z, lanes::mul(c, z))));
      } else {
        sum = lanes::add(sum, lanes::mul(u, lanes::abs(lanes::fma(c, z, lanes::broadcast(offset[l])))));
      }
      sum = lanes::add(sum, lanes::mul(lanes::broadcast(coef_error[l]), z_size));
    }
    lanes::store(out + i, sum);
  }
}

// The same operations, in the same order, as sum_row_vector applies to one
// block of `width` cells: the vector cosine is given the very lanes the
// direct kernel gives it, so the sums agree bit for bit even where the
// library's result for one lane depends on the other lanes' arguments.
template <class lanes>
void direct_group_pair_vector(const mode_terms& modes, const double* row_term0, const double* x0, double* sums0,
                              const double* row_term1, const double* x1, double* sums1) {
  using v = typename lanes::vector;
  const v xa = lanes::load(x0);
  const v xb = lanes::load(x1);
  v sum0 = lanes::zero();
  v sum1 = lanes::zero();
  for (int32_t l = 0; l < modes.count; ++l) {
    const v sin_angle = lanes::broadcast(modes.sin_angle[l]);
    const v k = lanes::broadcast(modes.wave_number[l]);
    const v phase = lanes::broadcast(modes.phase[l]);
    const v s0 = direct_argument<lanes>(sin_angle, xa, lanes::broadcast(row_term0[l]), k, phase);
    const v s1 = direct_argument<lanes>(sin_angle, xb, lanes::broadcast(row_term1[l]), k, phase);
    sum0 = lanes::add(sum0, lanes::cos(s0));
    sum1 = lanes::add(sum1, lanes::cos(s1));
  }
  lanes::store(sums0, sum0);
  lanes::store(sums1, sum1);
}

// See separable_kernels::certify_cells. Lanes that leave the fast test's
// range gather from entry 0 and are refused, so no lane reads outside the
// table.
template <class lanes>
uint64_t certify_cells_vector(const cell_certification& c, const double* sums, const double* samples, const double* x,
                              const double* y, int32_t count, double* values) {
  using v = typename lanes::vector;
  using m = typename lanes::mask;
  constexpr int width = lanes::width;
  const v zero = lanes::zero();
  const v infinity = lanes::broadcast(HUGE_VAL);
  const bool negative_sd = std::signbit(c.stand_dev);
  uint64_t proven = 0;
  for (int32_t j = 0; j < count; j += width) {
    v value = lanes::mul(lanes::load(sums + j), lanes::broadcast(c.amplitude));
    // cell_error_bound, term by term from the left.
    v e = lanes::add(lanes::broadcast(c.bound.constant),
                     lanes::mul(lanes::broadcast(c.bound.per_x), lanes::abs(lanes::load(x + j))));
    e = lanes::add(e, lanes::mul(lanes::broadcast(c.bound.per_y), lanes::abs(lanes::load(y + j))));
    e = lanes::add(e, lanes::mul(lanes::broadcast(c.bound.per_sample), lanes::load(samples + j)));
    e = lanes::add(e, lanes::mul(lanes::broadcast(c.bound.per_value), lanes::abs(value)));
    v lo = lanes::sub(value, e);
    v hi = lanes::add(value, e);
    if (c.nugget_terms != nullptr) {
      // The nugget's two roundings, monotone in the value.
      const v keep = lanes::broadcast(c.keep);
      const v b = lanes::load(c.nugget_terms + j);
      value = lanes::add(lanes::mul(value, keep), b);
      lo = lanes::add(lanes::mul(lo, keep), b);
      hi = lanes::add(lanes::mul(hi, keep), b);
    }
    lanes::store(values + j, value);
    m ok = lanes::mask_or(lanes::gt(lo, zero), lanes::lt(hi, zero));
    // The writer's transform, one rounding each; a negative deviation
    // turns the interval round.
    v a = lanes::add(lanes::broadcast(c.average), lanes::mul(lanes::broadcast(c.stand_dev), lo));
    v b = lanes::add(lanes::broadcast(c.average), lanes::mul(lanes::broadcast(c.stand_dev), hi));
    if (negative_sd) std::swap(a, b);
    ok = lanes::mask_and(ok, lanes::mask_and(lanes::lt(lanes::abs(a), infinity), lanes::lt(lanes::abs(b), infinity)));
    ok = lanes::mask_and(ok, lanes::mask_or(lanes::gt(a, zero), lanes::lt(b, zero)));
    const v abs_a = lanes::abs(a);
    const v abs_b = lanes::abs(b);
    const m a_below = lanes::lt(abs_a, abs_b);
    const v small = lanes::select(a_below, abs_a, abs_b);
    const v large = lanes::select(a_below, abs_b, abs_a);
    // floor(e2 log10 2) as floor(e2 * 78913 / 2^18), exact in doubles.
    const v e2 = lanes::sub(lanes::biased_exponent(large), lanes::broadcast(1023.0));
    v decade = lanes::floor(lanes::mul(lanes::mul(e2, lanes::broadcast(78913.0)), lanes::broadcast(0x1p-18)));
    ok = lanes::mask_and(ok, lanes::mask_and(lanes::ge(decade, lanes::broadcast(same_text_lowest_decade)),
                                             lanes::le(lanes::add(decade, lanes::broadcast(1.0)),
                                                       lanes::broadcast(same_text_highest_decade))));
    const v index = lanes::select(ok, lanes::sub(decade, lanes::broadcast(same_text_lowest_decade)), zero);
    const v index_next = lanes::select(ok, lanes::add(index, lanes::broadcast(1.0)), zero);
    const v scale_here = lanes::gather(c.decade_scales, index);
    const v y_here = lanes::mul(large, scale_here);
    const m next = lanes::ge(y_here, lanes::broadcast(1e8));
    const v scale = lanes::select(next, lanes::gather(c.decade_scales, index_next), scale_here);
    const v y_large = lanes::mul(large, scale);
    const v y_small = lanes::mul(small, scale);
    ok = lanes::mask_and(ok, lanes::mask_and(lanes::ge(y_small, lanes::broadcast(1e7 + 1.0)),
                                             lanes::le(y_large, lanes::broadcast(1e8 - 2.0))));
    constexpr double margin = 1e-6;
    ok = lanes::mask_and(ok, lanes::eq(lanes::trunc(lanes::add(y_small, lanes::broadcast(0.5 - margin))),
                                       lanes::trunc(lanes::add(y_large, lanes::broadcast(0.5 + margin)))));
    proven |= static_cast<uint64_t>(lanes::mask_bits(ok)) << j;
  }
  return proven;
}

// See separable_kernels::mode_factors.
template <class lanes>
void mode_factors_vector(double coord, const double* coef, const double* offset, int32_t count, double* cos_out,
                         double* sin_out) {
  using v = typename lanes::vector;
  const v z = lanes::broadcast(coord);
  for (int32_t l = 0; l < count; l += lanes::width) {
    const v off = offset != nullptr ? lanes::load(offset + l) : lanes::zero();
    v s;
    v c;
    lanes::sincos(lanes::fma(lanes::load(coef + l), z, off), s, c);
    lanes::store(cos_out + l, c);
    lanes::store(sin_out + l, s);
  }
}

// The lanes of a added from the first to the last into sum, and their
// absolute values, the same way, into sizes.
template <class lanes>
void add_lanes_in_order(typename lanes::vector a, double& sum, double& sizes) {
  double each[lanes::width];
  lanes::store(each, a);
  double total = each[0];
  double size = std::fabs(each[0]);
  for (int j = 1; j < lanes::width; ++j) {
    total += each[j];
    size += std::fabs(each[j]);
  }
  sum += std::fabs(total);
  sizes += size;
}

// See separable_kernels::multiply_add_modes. Two cells at once: each chain
// of fused operations waits on the one before, so a second cell's chains
// fill the gaps.
template <class lanes>
void multiply_add_modes_vector(const double* row0, const double* column0, double* state0, const double* row1,
                               const double* column1, double* state1, int32_t count) {
  using v = typename lanes::vector;
  constexpr int width = lanes::width;
  v acc0 = lanes::load(state0);
  v acc1 = lanes::load(state1);
  double chains0 = state0[width];
  double chains1 = state1[width];
  double sums0 = state0[width + 1];
  double sums1 = state1[width + 1];
  for (int32_t start = 0; start < count; start += separable_sample_period) {
    for (int32_t l = start; l < start + separable_sample_period; l += width) {
      acc0 = lanes::fma(lanes::load(row0 + l), lanes::load(column0 + l), acc0);
      acc1 = lanes::fma(lanes::load(row1 + l), lanes::load(column1 + l), acc1);
      acc0 = lanes::fnmadd(lanes::load(row0 + count + l), lanes::load(column0 + count + l), acc0);
      acc1 = lanes::fnmadd(lanes::load(row1 + count + l), lanes::load(column1 + count + l), acc1);
    }
    add_lanes_in_order<lanes>(acc0, sums0, chains0);
    add_lanes_in_order<lanes>(acc1, sums1, chains1);
  }
  lanes::store(state0, acc0);
  lanes::store(state1, acc1);
  state0[width] = chains0;
  state1[width] = chains1;
  state0[width + 1] = sums0;
  state1[width + 1] = sums1;
}

// See separable_kernels::argument_gaps.
template <class lanes>
double argument_gaps_vector(const argument_gap_terms& t, double x, double y, double steps) {
  using v = typename lanes::vector;
  const v cx = lanes::broadcast(x);
  const v cy = lanes::broadcast(y);
  const v cs = lanes::broadcast(steps);
  v gaps = lanes::zero();
  for (int32_t l = 0; l < t.count; l += lanes::width) {
    const v phase = lanes::load(t.phase + l);
    const v s = direct_argument<lanes>(lanes::load(t.sin_angle + l), cx, lanes::mul(lanes::load(t.cos_angle + l), cy),
                                       lanes::load(t.wave_number + l), phase);
    const v b = lanes::fma(lanes::load(t.cos_coef + l), cy, phase);
    // r1 + e1 = s - b exactly.
    const v r1 = lanes::sub(s, b);
    const v back = lanes::sub(r1, s);
    const v e1 = lanes::sub(lanes::sub(s, lanes::sub(r1, back)), lanes::add(b, back));
    const v high = lanes::load(t.step_high + l);
    const v p = lanes::mul(cs, high);
    const v p_error = lanes::fmsub(cs, high, p);  // steps hi - p, exactly
    const v low = lanes::mul(cs, lanes::load(t.step_low + l));
    const v r2 = lanes::sub(r1, p);
    const v r3 = lanes::add(r2, e1);
    const v r4 = lanes::sub(r3, p_error);
    const v r5 = lanes::sub(r4, low);
    gaps = lanes::add(gaps, lanes::abs(r5));
  }
  double each[lanes::width];
  lanes::store(each, gaps);
  double sum = 0.0;
  for (int j = 0; j < lanes::width; ++j) sum += each[j];
  return sum;
}

// The separable kernels of one instruction set: its lanes type and its
// register tile of R rows x V vectors.
template <class lanes, int R, int V>
constexpr separable_kernels separable_kernels_for() {
  return {R,
          V * lanes::width,
          lanes::width,
          factor_table_vector<lanes>,
          multiply_add_tile_vector<lanes, R, V>,
          direct_group_pair_vector<lanes>,
          argument_errors_vector<lanes>,
          direct_cells_vector<lanes>,
          certify_cells_vector<lanes>,
          mode_factors_vector<lanes>,
          multiply_add_modes_vector<lanes>,
          argument_gaps_vector<lanes>};
}
