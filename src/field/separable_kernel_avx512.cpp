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
};
