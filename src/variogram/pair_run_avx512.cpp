// The pair run (pair_run.h) in avx512 lanes: eight entries at a time, the
// pairs within the cutoff packed together in order; then their square
// roots and classes eight at a time; then the pairs added to the sums one
// by one.
#include <immintrin.h>

#include <algorithm>

#include "variogram/pair_run.h"
#include "variogram/pair_run_sums.h"

namespace {

// The zero-masked forms below with every lane selected: the plain ones
// start from an undefined register, which GCC 12 reports as maybe
// uninitialised.
constexpr __mmask8 all = 0xff;

__mmask8 first_lanes(int32_t left) { return left >= 8 ? __mmask8(0xff) : static_cast<__mmask8>((1u << left) - 1u); }

void avx512_pair_run(const pair_classes& c, double x, double y, double value, const double* run_x,
                     const double* run_y, const double* run_value, int64_t count, pair_sums* sums) {
  const __m512d px = _mm512_set1_pd(x);
  const __m512d py = _mm512_set1_pd(y);
  const __m512d pv = _mm512_set1_pd(value);
  const __m512d most = _mm512_set1_pd(c.most_square);
  const __m512d inverse_width = _mm512_set1_pd(c.inverse_width);
  const __m512d last_class = _mm512_set1_pd(c.count - 1);
  const __m512d one = _mm512_set1_pd(1.0);
  const double* edges = c.edges.data();
  // Sixteen edges or fewer (the usual 15 classes) are held in two
  // registers and looked up by a permutation, far quicker than a gather.
  const bool edges_in_registers = c.count < 16;
  const __m512d held_low = _mm512_loadu_pd(c.first_edges);
  const __m512d held_high = _mm512_loadu_pd(c.first_edges + 8);
  const __m512d index_bias = _mm512_set1_pd(0x1p52);
  const __m512i next_index = _mm512_set1_epi64(1);
  packed_pairs p;
  for (int64_t first = 0; first < count; first += run_piece) {
    const auto size = static_cast<int32_t>(std::min<int64_t>(run_piece, count - first));
    const double* piece_x = run_x + first;
    const double* piece_y = run_y + first;
    const double* piece_value = run_value + first;
    int32_t n = 0;
    for (int32_t j = 0; j < size; j += 8) {
      const __mmask8 lanes = first_lanes(size - j);
      const __m512d dx = _mm512_sub_pd(px, _mm512_maskz_loadu_pd(lanes, piece_x + j));
      const __m512d dy = _mm512_sub_pd(py, _mm512_maskz_loadu_pd(lanes, piece_y + j));
      const __m512d s = _mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy));
      const __m512d dz = _mm512_sub_pd(pv, _mm512_maskz_loadu_pd(lanes, piece_value + j));
      const __mmask8 within = _mm512_mask_cmp_pd_mask(lanes, s, most, _CMP_LE_OQ);
      _mm512_storeu_pd(p.distance + n, _mm512_maskz_compress_pd(within, s));
      _mm512_storeu_pd(p.square + n, _mm512_maskz_compress_pd(within, _mm512_mul_pd(dz, dz)));
      n += __builtin_popcount(within);
    }
    for (int32_t k = 0; k < n; k += 8) {
      const __mmask8 lanes = first_lanes(n - k);
      const __m512d d = _mm512_maskz_sqrt_pd(all, _mm512_maskz_loadu_pd(lanes, p.distance + k));
      _mm512_storeu_pd(p.distance + k, d);
      // The guess, within one of the class (pair_classes), settled by the
      // edges below and above it.
      const __m512d quotient = _mm512_maskz_min_pd(all, _mm512_mul_pd(d, inverse_width), last_class);
      __m512d guess = _mm512_maskz_roundscale_pd(all, quotient, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
      __m512d below;
      __m512d above;
      if (edges_in_registers) {
        // A whole number below 2^52 plus 2^52 holds itself in its low bits.
        const __m512i index = _mm512_castpd_si512(_mm512_add_pd(guess, index_bias));
        below = _mm512_permutex2var_pd(held_low, index, held_high);
        above = _mm512_permutex2var_pd(held_low, _mm512_add_epi64(index, next_index), held_high);
      } else {
        const __m256i index = _mm512_maskz_cvttpd_epi32(all, guess);
        below = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), all, index, edges, 8);
        above = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), all, index, edges + 1, 8);
      }
      guess = _mm512_mask_sub_pd(guess, _mm512_cmp_pd_mask(d, below, _CMP_LE_OQ), guess, one);
      guess = _mm512_mask_add_pd(guess, _mm512_cmp_pd_mask(d, above, _CMP_GT_OQ), guess, one);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p.lag_class + k), _mm512_maskz_cvttpd_epi32(all, guess));
    }
    add_in_order(p, 0, n, sums);
  }
}

}  // namespace

pair_run_function pair_run_avx512() { return avx512_pair_run; }
