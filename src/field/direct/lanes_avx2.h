// The avx2 lanes type: the few vector operations the kernel bodies
// (row_kernel_vector.h, narrow_kernel_vector.h, separable_kernel_vector.h,
// nufft_spread_vector.h) are written in, for AVX2 and FMA. Include it only from a file compiled for
// that instruction set; each such file gets its own copy (an unnamed
// namespace), so no inline function is shared between files built with
// different flags.
#pragma once

#include <immintrin.h>
#include <sleef.h>

namespace {

struct avx2_lanes {
  using vector = __m256d;
  static constexpr int width = 4;
  static vector load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, vector a) { _mm256_storeu_pd(p, a); }
  static vector zero() { return _mm256_setzero_pd(); }
  static vector broadcast(double a) { return _mm256_set1_pd(a); }
  static vector mul(vector a, vector b) { return _mm256_mul_pd(a, b); }
  static vector add(vector a, vector b) { return _mm256_add_pd(a, b); }
  static vector cos(vector a) { return Sleef_cosd4_u35avx2(a); }
  static vector fma(vector a, vector b, vector c) { return _mm256_fmadd_pd(a, b, c); }
  static vector fnmadd(vector a, vector b, vector c) { return _mm256_fnmadd_pd(a, b, c); }
  static vector fmsub(vector a, vector b, vector c) { return _mm256_fmsub_pd(a, b, c); }
  static vector abs(vector a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  static vector max(vector a, vector b) { return _mm256_max_pd(a, b); }
  static vector sub(vector a, vector b) { return _mm256_sub_pd(a, b); }
  static vector div(vector a, vector b) { return _mm256_div_pd(a, b); }
  static vector sqrt(vector a) { return _mm256_sqrt_pd(a); }
  static vector min(vector a, vector b) { return _mm256_min_pd(a, b); }
  using mask = __m256d;
  static mask gt(vector a, vector b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static mask lt(vector a, vector b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static mask ge(vector a, vector b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  static mask le(vector a, vector b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  static mask eq(vector a, vector b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static mask mask_and(mask a, mask b) { return _mm256_and_pd(a, b); }
  static mask mask_or(mask a, mask b) { return _mm256_or_pd(a, b); }
  static unsigned mask_bits(mask a) { return static_cast<unsigned>(_mm256_movemask_pd(a)); }
  static mask mask_from_bits(unsigned bits) {
    const __m256i lane_bits = _mm256_setr_epi64x(1, 2, 4, 8);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(bits), lane_bits);
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(set, lane_bits));
  }
  static vector select(mask m, vector a, vector b) { return _mm256_blendv_pd(b, a, m); }
  static vector floor(vector a) { return _mm256_round_pd(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
  static vector trunc(vector a) { return _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
  // The exponent field of each lane, as a double: 2^52 + field, exactly,
  // less 2^52.
  static vector biased_exponent(vector a) {
    const __m256i field = _mm256_srli_epi64(_mm256_castpd_si256(a), 52);
    const __m256i shifted = _mm256_or_si256(field, _mm256_set1_epi64x(0x4330000000000000));
    return _mm256_sub_pd(_mm256_castsi256_pd(shifted), _mm256_set1_pd(0x1p52));
  }
  // a with its exponent field set to 1's: the significand, in [1, 2).
  static vector significand(vector a) {
    const __m256i fraction = _mm256_and_si256(_mm256_castpd_si256(a), _mm256_set1_epi64x(0x000fffffffffffff));
    return _mm256_castsi256_pd(_mm256_or_si256(fraction, _mm256_set1_epi64x(0x3ff0000000000000)));
  }
  // table[index] per lane; the indices are whole numbers within the table.
  // The masked form with every lane selected: the plain one starts from an
  // undefined register, which GCC 12 reports as maybe uninitialised.
  static vector gather(const double* table, vector index) {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(zero(), table, _mm256_cvttpd_epi32(index), all, 8);
  }
  static void sincos(vector a, vector& s, vector& c) {
    const Sleef___m256d_2 r = Sleef_sincosd4_u10avx2(a);
    s = r.x;
    c = r.y;
  }
};

}  // namespace
