// The avx512 lanes type: the few vector operations the kernel bodies
// (row_kernel_vector.h, narrow_kernel_vector.h, separable_kernel_vector.h,
// nufft_spread_vector.h) are written in, for AVX-512F. Include it only from
// a file compiled for that instruction set; each such file gets its own copy
// (an unnamed namespace), so no inline function is shared between files
// built with different flags.
#pragma once

#include <immintrin.h>
#include <sleef.h>

namespace {

struct avx512_lanes {
  using vector = __m512d;
  static constexpr int width = 8;
  static vector load(const double* p) { return _mm512_loadu_pd(p); }
  static void store(double* p, vector a) { _mm512_storeu_pd(p, a); }
  static vector zero() { return _mm512_setzero_pd(); }
  static vector broadcast(double a) { return _mm512_set1_pd(a); }
  static vector mul(vector a, vector b) { return _mm512_mul_pd(a, b); }
  static vector add(vector a, vector b) { return _mm512_add_pd(a, b); }
  static vector cos(vector a) { return Sleef_cosd8_u35avx512f(a); }
  static vector fma(vector a, vector b, vector c) { return _mm512_fmadd_pd(a, b, c); }
  static vector fnmadd(vector a, vector b, vector c) { return _mm512_fnmadd_pd(a, b, c); }
  static vector fmsub(vector a, vector b, vector c) { return _mm512_fmsub_pd(a, b, c); }
  static vector abs(vector a) { return _mm512_abs_pd(a); }
  static vector max(vector a, vector b) { return _mm512_maskz_max_pd(all, a, b); }
  static vector sub(vector a, vector b) { return _mm512_sub_pd(a, b); }
  static vector div(vector a, vector b) { return _mm512_div_pd(a, b); }
  static vector sqrt(vector a) { return _mm512_maskz_sqrt_pd(all, a); }
  static vector min(vector a, vector b) { return _mm512_maskz_min_pd(all, a, b); }
  using mask = __mmask8;
  static mask gt(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static mask lt(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static mask ge(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  static mask le(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  static mask eq(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static mask mask_and(mask a, mask b) { return static_cast<mask>(a & b); }
  static mask mask_or(mask a, mask b) { return static_cast<mask>(a | b); }
  static unsigned mask_bits(mask a) { return a; }
  static mask mask_from_bits(unsigned bits) { return static_cast<mask>(bits); }
  static vector select(mask m, vector a, vector b) { return _mm512_mask_blend_pd(m, b, a); }
  // The zero-masked forms with every lane selected: the plain ones start
  // from an undefined register, which GCC 12 reports as maybe uninitialised.
  static constexpr __mmask8 all = 0xff;
  static vector floor(vector a) {
    return _mm512_maskz_roundscale_pd(all, a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
  static vector trunc(vector a) { return _mm512_maskz_roundscale_pd(all, a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
  // The exponent field of each lane, as a double: 2^52 + field, exactly,
  // less 2^52.
  static vector biased_exponent(vector a) {
    const __m512i field = _mm512_maskz_srli_epi64(all, _mm512_castpd_si512(a), 52);
    const __m512i shifted = _mm512_or_si512(field, _mm512_set1_epi64(0x4330000000000000));
    return _mm512_sub_pd(_mm512_castsi512_pd(shifted), _mm512_set1_pd(0x1p52));
  }
  // a with its exponent field set to 1's: the significand, in [1, 2).
  static vector significand(vector a) {
    const __m512i fraction = _mm512_and_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(0x000fffffffffffff));
    return _mm512_castsi512_pd(_mm512_or_si512(fraction, _mm512_set1_epi64(0x3ff0000000000000)));
  }
  // table[index] per lane; the indices are whole numbers within the table.
  static vector gather(const double* table, vector index) {
    return _mm512_mask_i32gather_pd(zero(), all, _mm512_maskz_cvttpd_epi32(all, index), table, 8);
  }
  static void sincos(vector a, vector& s, vector& c) {
    const Sleef___m512d_2 r = Sleef_sincosd8_u10avx512f(a);
    s = r.x;
    c = r.y;
  }
};

}  // namespace
