// The pair run (pair_run.h) in avx2 lanes: four entries at a time, the
// pairs within the cutoff packed together in order by a permutation chosen
// by their mask; then their square roots and classes four at a time; then
// the pairs added to the sums one by one.
#include <immintrin.h>

#include <algorithm>
#include <array>

#include "variogram/pair_run.h"
#include "variogram/pair_run_sums.h"

namespace {

// For each mask of four lanes, the permutation of 32-bit halves that moves
// the lanes set to the front, in order.
constexpr std::array<std::array<int32_t, 8>, 16> packing = [] {
  std::array<std::array<int32_t, 8>, 16> order{};
  for (int mask = 0; mask < 16; ++mask) {
    int to = 0;
    for (int lane = 0; lane < 4; ++lane) {
      if ((mask >> lane & 1) == 0) continue;
      order[mask][2 * to] = 2 * lane;
      order[mask][2 * to + 1] = 2 * lane + 1;
      ++to;
    }
  }
  return order;
}();

__m256i first_lanes(int32_t left) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(left), _mm256_setr_epi64x(0, 1, 2, 3));
}

__m256d packed(__m256d a, int mask) {
  const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packing[mask].data()));
  return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(a), order));
}

void avx2_pair_run(const pair_classes& c, double x, double y, double value, const double* run_x, const double* run_y,
                   const double* run_value, int64_t count, pair_sums* sums) {
  const __m256d px = _mm256_set1_pd(x);
  const __m256d py = _mm256_set1_pd(y);
  const __m256d pv = _mm256_set1_pd(value);
  const __m256d most = _mm256_set1_pd(c.most_square);
  const __m256d inverse_width = _mm256_set1_pd(c.inverse_width);
  const __m256d last_class = _mm256_set1_pd(c.count - 1);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  const double* edges = c.edges.data();
  packed_pairs p;
  for (int64_t first = 0; first < count; first += run_piece) {
    const auto size = static_cast<int32_t>(std::min<int64_t>(run_piece, count - first));
    const double* piece_x = run_x + first;
    const double* piece_y = run_y + first;
    const double* piece_value = run_value + first;
    int32_t n = 0;
    for (int32_t j = 0; j < size; j += 4) {
      const __m256i lanes = first_lanes(size - j);
      const __m256d dx = _mm256_sub_pd(px, _mm256_maskload_pd(piece_x + j, lanes));
      const __m256d dy = _mm256_sub_pd(py, _mm256_maskload_pd(piece_y + j, lanes));
      const __m256d s = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
      const __m256d dz = _mm256_sub_pd(pv, _mm256_maskload_pd(piece_value + j, lanes));
      const int within =
          _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(s, most, _CMP_LE_OQ), _mm256_castsi256_pd(lanes)));
      _mm256_storeu_pd(p.distance + n, packed(s, within));
      _mm256_storeu_pd(p.square + n, packed(_mm256_mul_pd(dz, dz), within));
      n += __builtin_popcount(static_cast<unsigned>(within));
    }
    for (int32_t k = 0; k < n; k += 4) {
      const __m256d d = _mm256_sqrt_pd(_mm256_maskload_pd(p.distance + k, first_lanes(n - k)));
      _mm256_storeu_pd(p.distance + k, d);
      // The guess, within one of the class (pair_classes), settled by the
      // edges below and above it.
      __m256d guess = _mm256_round_pd(_mm256_min_pd(_mm256_mul_pd(d, inverse_width), last_class),
                                      _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
      const __m128i index = _mm256_cvttpd_epi32(guess);
      const __m256d below = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), edges, index, all, 8);
      const __m256d above = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), edges + 1, index, all, 8);
      guess = _mm256_sub_pd(guess, _mm256_and_pd(_mm256_cmp_pd(d, below, _CMP_LE_OQ), one));
      guess = _mm256_add_pd(guess, _mm256_and_pd(_mm256_cmp_pd(d, above, _CMP_GT_OQ), one));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p.lag_class + k), _mm256_cvttpd_epi32(guess));
    }
    add_in_order(p, 0, n, sums);
  }
}

}  // namespace

pair_run_function pair_run_avx2() { return avx2_pair_run; }
