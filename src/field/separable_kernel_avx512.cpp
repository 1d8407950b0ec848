// Compiled with AVX-512F enabled; called only where the processor has it.
// The direct groups use the same cosine and the same unfused operations as
// row_kernel_avx512.cpp.
#include <immintrin.h>
#include <sleef.h>

#include "field/separable_kernel_vector.h"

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
  static vector abs(vector a) { return _mm512_abs_pd(a); }
  static vector sub(vector a, vector b) { return _mm512_sub_pd(a, b); }
  using mask = __mmask8;
  static mask gt(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static mask lt(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static mask ge(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  static mask le(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  static mask eq(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static mask mask_and(mask a, mask b) { return static_cast<mask>(a & b); }
  static mask mask_or(mask a, mask b) { return static_cast<mask>(a | b); }
  static unsigned mask_bits(mask a) { return a; }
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

// 8 rows x 24 columns: 24 accumulators, 6 column loads and broadcasts from
// memory fit the 32 registers.
constexpr int tile_rows = 8;
constexpr int tile_vectors = 3;

void tile(const double* u, const double* v, int32_t mode_count, double* acc, double* samples, int32_t stride) {
  multiply_add_tile_vector<avx512_lanes, tile_rows, tile_vectors>(u, v, mode_count, acc, samples, stride);
}

}  // namespace

const separable_kernels separable_kernels_avx512 = {
    tile_rows,
    tile_vectors * avx512_lanes::width,
    avx512_lanes::width,
    factor_table_vector<avx512_lanes>,
    tile,
    direct_group_pair_vector<avx512_lanes>,
    certify_cells_vector<avx512_lanes>,
};
