// Compiled with AVX2 enabled; called only where the processor has it.
#include <immintrin.h>

#include "random/normal_row.h"
#include "random/normal_row_vector.h"

namespace {

// Four 64-bit lanes: the integer steps of Philox and of the words' exact
// conversion, and the few double operations after them.
struct avx2_pair_lanes {
  using ints = __m256i;
  using doubles = __m256d;
  static constexpr int width = 4;
  static ints broadcast(uint64_t a) { return _mm256_set1_epi64x(static_cast<long long>(a)); }
  static ints lane_numbers() { return _mm256_setr_epi64x(0, 1, 2, 3); }
  static ints add(ints a, ints b) { return _mm256_add_epi64(a, b); }
  static ints mul_low_halves(ints a, ints b) { return _mm256_mul_epu32(a, b); }
  static ints high_half(ints a) { return _mm256_srli_epi64(a, 32); }
  static ints bit_xor(ints a, ints b) { return _mm256_xor_si256(a, b); }
  static ints bit_or(ints a, ints b) { return _mm256_or_si256(a, b); }
  static ints bit_and(ints a, ints b) { return _mm256_and_si256(a, b); }
  template <int n>
  static ints shift_left(ints a) { return _mm256_slli_epi64(a, n); }
  template <int n>
  static ints shift_right(ints a) { return _mm256_srli_epi64(a, n); }
  // a < 2^52 exactly: 2^52 + a has a's bits below its exponent's, less 2^52.
  static doubles exact_double(ints a) {
    const ints biased = _mm256_or_si256(a, _mm256_set1_epi64x(0x4330000000000000));
    return _mm256_sub_pd(_mm256_castsi256_pd(biased), _mm256_set1_pd(0x1p52));
  }
  static doubles broadcast_double(double a) { return _mm256_set1_pd(a); }
  static doubles mul(doubles a, doubles b) { return _mm256_mul_pd(a, b); }
  static doubles add_doubles(doubles a, doubles b) { return _mm256_add_pd(a, b); }
  static doubles sub_doubles(doubles a, doubles b) { return _mm256_sub_pd(a, b); }
  // odd_value where q is odd, else even_value.
  static doubles select_odd(ints q, doubles odd_value, doubles even_value) {
    const ints one = _mm256_set1_epi64x(1);
    const ints odd = _mm256_cmpeq_epi64(_mm256_and_si256(q, one), one);
    return _mm256_blendv_pd(even_value, odd_value, _mm256_castsi256_pd(odd));
  }
  // -a where k is odd, else a (a sign flip: the product by -1.0 exactly).
  static doubles negate_odd(ints k, doubles a) {
    const ints sign = _mm256_slli_epi64(_mm256_and_si256(k, _mm256_set1_epi64x(1)), 63);
    return _mm256_castsi256_pd(_mm256_xor_si256(_mm256_castpd_si256(a), sign));
  }
  static doubles sqrt(doubles a) { return _mm256_sqrt_pd(a); }
  static doubles load_doubles(const double* p) { return _mm256_load_pd(p); }
  // p[0..7] = first[0], second[0], first[1], second[1], ...
  static void store_interleaved(double* p, doubles first, doubles second) {
    const doubles even = _mm256_unpacklo_pd(first, second);  // f0 s0 f2 s2
    const doubles odd = _mm256_unpackhi_pd(first, second);   // f1 s1 f3 s3
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(even, odd, 0x20));
    _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(even, odd, 0x31));
  }
  static ints load_ints(const uint64_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store_doubles(double* p, doubles a) { _mm256_store_pd(p, a); }
  static void store_ints(uint64_t* p, ints a) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), a); }
};

}  // namespace

void normal_row_avx2(int32_t seed, int32_t row, int32_t first_pair, int32_t cell_count, double factor,
                     double* out) {
  normal_row_vector<avx2_pair_lanes>(seed, row, first_pair, cell_count, factor, out);
}

void normal_pairs_of_words_avx2(const uint32_t (*words)[4], normal_pair* pairs) {
  normal_pairs_of_words_vector<avx2_pair_lanes>(words, pairs);
}
