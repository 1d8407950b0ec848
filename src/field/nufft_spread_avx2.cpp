#include <immintrin.h>

#include "field/nufft_spread.h"

namespace {

inline __m256d abs4(__m256d a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }

// One mode's weights onto the points [first, first + count) of the grid:
// b += w s as b + p with p = fl(w s), the errors of both roundings found
// exactly (a fused multiply-subtract for the product, TwoSum for the sum)
// and gathered in the compensation grid.
inline void spread_run(const __m256d* s, const double* weights, double* point, double* error, int32_t count,
                       __m256d* run) {
  for (int32_t q = 0; q < count; ++q, point += nufft_point_doubles, error += nufft_point_doubles) {
    const __m256d w = _mm256_set1_pd(weights[q]);
    for (int i = 0; i < 4; ++i) {
      const __m256d b = _mm256_loadu_pd(point + 4 * i);
      const __m256d p = _mm256_mul_pd(w, s[i]);
      const __m256d product_error = _mm256_fmsub_pd(w, s[i], p);
      const __m256d t = _mm256_add_pd(b, p);
      const __m256d bb = _mm256_sub_pd(t, b);
      const __m256d sum_error =
          _mm256_add_pd(_mm256_sub_pd(b, _mm256_sub_pd(t, bb)), _mm256_sub_pd(p, bb));
      const __m256d e = _mm256_add_pd(_mm256_loadu_pd(error + 4 * i), _mm256_add_pd(product_error, sum_error));
      _mm256_storeu_pd(point + 4 * i, t);
      _mm256_storeu_pd(error + 4 * i, e);
      run[i] = _mm256_add_pd(run[i], abs4(t));
    }
  }
}

}  // namespace

void nufft_spread_avx2(const double* strengths, const int32_t* start, const double* weights, int32_t mode_count,
                       int32_t fine_size, double* grid, double* compensation, double* running) {
  __m256d run[4];
  for (int i = 0; i < 4; ++i) run[i] = _mm256_loadu_pd(running + 4 * i);
  for (int32_t m = 0; m < mode_count; ++m) {
    __m256d s[4];
    for (int i = 0; i < 4; ++i) s[i] = _mm256_loadu_pd(strengths + static_cast<int64_t>(m) * nufft_point_doubles + 4 * i);
    const int64_t j0 = start[m];
    const double* w = weights + static_cast<int64_t>(m) * nufft_window_width;
    // The points past the grid's end wrap round to its start.
    const int32_t before_end = fine_size - j0 < nufft_window_width ? static_cast<int32_t>(fine_size - j0)
                                                                   : nufft_window_width;
    spread_run(s, w, grid + j0 * nufft_point_doubles, compensation + j0 * nufft_point_doubles, before_end, run);
    if (before_end < nufft_window_width) {
      spread_run(s, w + before_end, grid, compensation, nufft_window_width - before_end, run);
    }
  }
  for (int i = 0; i < 4; ++i) _mm256_storeu_pd(running + 4 * i, run[i]);
}

void nufft_finish_avx2(const double* grid, const double* compensation, int32_t fine_size, double* out,
                       double* norms) {
  __m256d sum[4];
  for (int i = 0; i < 4; ++i) sum[i] = _mm256_setzero_pd();
  for (int64_t j = 0; j < fine_size; ++j) {
    const int64_t at = j * nufft_point_doubles;
    for (int i = 0; i < 4; ++i) {
      const __m256d v = _mm256_add_pd(_mm256_loadu_pd(grid + at + 4 * i), _mm256_loadu_pd(compensation + at + 4 * i));
      _mm256_storeu_pd(out + at + 4 * i, v);
      sum[i] = _mm256_add_pd(sum[i], abs4(v));
    }
  }
  for (int i = 0; i < 4; ++i) _mm256_storeu_pd(norms + 4 * i, sum[i]);
}
