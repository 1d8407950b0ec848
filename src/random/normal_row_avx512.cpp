// Compiled with AVX-512F enabled; called only where the processor has it.
#include <immintrin.h>

#include "random/normal_row.h"
#include "random/normal_row_vector.h"

namespace {

// Eight 64-bit lanes: the integer steps of Philox and of the words' exact
// conversion, and the few double operations after them.
struct avx512_pair_lanes {
  using ints = __m512i;
  using doubles = __m512d;
  static constexpr int width = 8;
  static ints broadcast(uint64_t a) { return _mm512_set1_epi64(static_cast<long long>(a)); }
  static ints lane_numbers() { return _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0); }
  static ints add(ints a, ints b) { return _mm512_add_epi64(a, b); }
  // The zero-masked forms with every lane selected: the plain ones start
  // from an undefined register, which GCC 12 reports as uninitialised.
  static constexpr __mmask8 all = 0xff;
  static ints mul_low_halves(ints a, ints b) { return _mm512_maskz_mul_epu32(all, a, b); }
  static ints high_half(ints a) { return _mm512_maskz_srli_epi64(all, a, 32); }
  static ints bit_xor(ints a, ints b) { return _mm512_xor_si512(a, b); }
  static ints bit_or(ints a, ints b) { return _mm512_or_si512(a, b); }
  static ints bit_and(ints a, ints b) { return _mm512_and_si512(a, b); }
  template <int n>
  static ints shift_left(ints a) { return _mm512_maskz_slli_epi64(all, a, n); }
  template <int n>
  static ints shift_right(ints a) { return _mm512_maskz_srli_epi64(all, a, n); }
  // a < 2^52 exactly: 2^52 + a has a's bits below its exponent's, less 2^52.
  static doubles exact_double(ints a) {
    const ints biased = _mm512_or_si512(a, _mm512_set1_epi64(0x4330000000000000));
    return _mm512_sub_pd(_mm512_castsi512_pd(biased), _mm512_set1_pd(0x1p52));
  }
  static doubles broadcast_double(double a) { return _mm512_set1_pd(a); }
  static doubles mul(doubles a, doubles b) { return _mm512_mul_pd(a, b); }
  static doubles add_doubles(doubles a, doubles b) { return _mm512_add_pd(a, b); }
  static doubles sub_doubles(doubles a, doubles b) { return _mm512_sub_pd(a, b); }
  // odd_value where q is odd, else even_value.
  static doubles select_odd(ints q, doubles odd_value, doubles even_value) {
    return _mm512_mask_blend_pd(_mm512_test_epi64_mask(q, _mm512_set1_epi64(1)), even_value, odd_value);
  }
  // -a where k is odd, else a (a sign flip: the product by -1.0 exactly).
  static doubles negate_odd(ints k, doubles a) {
    const ints sign = _mm512_maskz_slli_epi64(all, _mm512_and_si512(k, _mm512_set1_epi64(1)), 63);
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a), sign));
  }
  static doubles sqrt(doubles a) { return _mm512_maskz_sqrt_pd(all, a); }
  static doubles load_doubles(const double* p) { return _mm512_load_pd(p); }
  // p[0..15] = first[0], second[0], first[1], second[1], ...
  static void store_interleaved(double* p, doubles first, doubles second) {
    const ints low = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
    const ints high = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
    _mm512_storeu_pd(p, _mm512_permutex2var_pd(first, low, second));
    _mm512_storeu_pd(p + 8, _mm512_permutex2var_pd(first, high, second));
  }
  static ints load_ints(const uint64_t* p) { return _mm512_load_si512(p); }
  static void store_doubles(double* p, doubles a) { _mm512_store_pd(p, a); }
  static void store_ints(uint64_t* p, ints a) { _mm512_store_si512(p, a); }
};

}  // namespace

void normal_row_avx512(int32_t seed, int32_t row, int32_t first_pair, int32_t cell_count, double factor,
                       double* out) {
  normal_row_vector<avx512_pair_lanes>(seed, row, first_pair, cell_count, factor, out);
}

void normal_pairs_of_words_avx512(const uint32_t (*words)[4], normal_pair* pairs) {
  normal_pairs_of_words_vector<avx512_pair_lanes>(words, pairs);
}
