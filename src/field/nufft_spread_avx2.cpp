#include <immintrin.h>

#include "field/nufft_spread.h"

namespace {

inline __m256d abs4(__m256d a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }

// One mode's weights onto the points [first, first + count) of the grid.
inline void spread_run(const __m256d* s, const double* weights, double* point, int32_t count, __m256d* run) {
  for (int32_t q = 0; q < count; ++q, point += nufft_point_doubles) {
    const __m256d w = _mm256_set1_pd(weights[q]);
    for (int i = 0; i < 4; ++i) {
      const __m256d g = _mm256_fmadd_pd(w, s[i], _mm256_loadu_pd(point + 4 * i));
      _mm256_storeu_pd(point + 4 * i, g);
      run[i] = _mm256_add_pd(run[i], abs4(g));
    }
  }
}

}  // namespace

void nufft_spread_avx2(const double* strengths, const int32_t* start, const double* weights, int32_t mode_count,
                       int32_t fine_size, double* grid, double* running) {
  __m256d run[4];
  for (int i = 0; i < 4; ++i) run[i] = _mm256_loadu_pd(running + 4 * i);
  for (int32_t m = 0; m < mode_count; ++m) {
    __m256d s[4];
    for (int i = 0; i < 4; ++i) s[i] = _mm256_loadu_pd(strengths + static_cast<int64_t>(m) * nufft_point_doubles + 4 * i);
    const int32_t j0 = start[m];
    const double* w = weights + static_cast<int64_t>(m) * nufft_window_width;
    // The points past the grid's end wrap round to its start.
    const int32_t before_end = fine_size - j0 < nufft_window_width ? fine_size - j0 : nufft_window_width;
    spread_run(s, w, grid + static_cast<int64_t>(j0) * nufft_point_doubles, before_end, run);
    if (before_end < nufft_window_width) spread_run(s, w + before_end, grid, nufft_window_width - before_end, run);
  }
  for (int i = 0; i < 4; ++i) _mm256_storeu_pd(running + 4 * i, run[i]);
}

void nufft_lane_norms_avx2(const double* grid, int32_t fine_size, double* norms) {
  __m256d sum[4];
  for (int i = 0; i < 4; ++i) sum[i] = _mm256_setzero_pd();
  for (int32_t j = 0; j < fine_size; ++j) {
    const double* point = grid + static_cast<int64_t>(j) * nufft_point_doubles;
    for (int i = 0; i < 4; ++i) sum[i] = _mm256_add_pd(sum[i], abs4(_mm256_loadu_pd(point + 4 * i)));
  }
  for (int i = 0; i < 4; ++i) _mm256_storeu_pd(norms + 4 * i, sum[i]);
}
