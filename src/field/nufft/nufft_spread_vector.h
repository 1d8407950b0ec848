// The spreading kernels (nufft_spread.h) written once over a vector type of
// `width` doubles; each translation unit that includes it is compiled for
// one instruction set and supplies the few operations used here.
#pragma once

#include <cstdint>

#include "field/nufft/nufft_spread.h"

// One mode's weights onto the points [first, first + count) of the grid:
// b += w s as b + p with p = fl(w s), the errors of both roundings found
// exactly (a fused multiply-subtract for the product, TwoSum for the sum)
// and gathered in the compensation grid.
template <class ops>
inline void spread_run(const typename ops::vector* s, const double* weights, double* point, double* error,
                       int32_t count, typename ops::vector* run) {
  using v = typename ops::vector;
  constexpr int vectors = nufft_point_doubles / ops::width;
  for (int32_t q = 0; q < count; ++q, point += nufft_point_doubles, error += nufft_point_doubles) {
    const v w = ops::broadcast(weights[q]);
    for (int i = 0; i < vectors; ++i) {
      const v b = ops::load(point + ops::width * i);
      const v p = ops::mul(w, s[i]);
      const v product_error = ops::fmsub(w, s[i], p);
      const v t = ops::add(b, p);
      const v bb = ops::sub(t, b);
      const v sum_error = ops::add(ops::sub(b, ops::sub(t, bb)), ops::sub(p, bb));
      ops::store(error + ops::width * i,
                 ops::add(ops::load(error + ops::width * i), ops::add(product_error, sum_error)));
      ops::store(point + ops::width * i, t);
      run[i] = ops::add(run[i], ops::abs(t));
    }
  }
}

template <class ops>
void spread_vector(const double* strengths, const int32_t* start, const double* weights, int32_t mode_count,
                   int32_t fine_size, double* grid, double* compensation, double* running) {
  using v = typename ops::vector;
  constexpr int vectors = nufft_point_doubles / ops::width;
  v run[vectors];
  for (int i = 0; i < vectors; ++i) run[i] = ops::load(running + ops::width * i);
  for (int32_t m = 0; m < mode_count; ++m) {
    v s[vectors];
    for (int i = 0; i < vectors; ++i) {
      s[i] = ops::load(strengths + static_cast<int64_t>(m) * nufft_point_doubles + ops::width * i);
    }
    const int64_t j0 = start[m];
    const double* w = weights + static_cast<int64_t>(m) * nufft_window_width;
    // The points past the grid's end wrap round to its start.
    const int32_t before_end =
        fine_size - j0 < nufft_window_width ? static_cast<int32_t>(fine_size - j0) : nufft_window_width;
    spread_run<ops>(s, w, grid + j0 * nufft_point_doubles, compensation + j0 * nufft_point_doubles, before_end, run);
    if (before_end < nufft_window_width) {
      spread_run<ops>(s, w + before_end, grid, compensation, nufft_window_width - before_end, run);
    }
  }
  for (int i = 0; i < vectors; ++i) ops::store(running + ops::width * i, run[i]);
}

template <class ops>
void finish_vector(const double* grid, const double* compensation, int32_t fine_size, double* out, double* norms) {
  using v = typename ops::vector;
  constexpr int vectors = nufft_point_doubles / ops::width;
  v sum[vectors];
  for (int i = 0; i < vectors; ++i) sum[i] = ops::zero();
  for (int64_t j = 0; j < fine_size; ++j) {
    const int64_t at = j * nufft_point_doubles;
    for (int i = 0; i < vectors; ++i) {
      const v value = ops::add(ops::load(grid + at + ops::width * i), ops::load(compensation + at + ops::width * i));
      ops::store(out + at + ops::width * i, value);
      sum[i] = ops::add(sum[i], ops::abs(value));
    }
  }
  for (int i = 0; i < vectors; ++i) ops::store(norms + ops::width * i, sum[i]);
}
