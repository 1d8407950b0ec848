/*
 * Binds the generic spreading and finishing templates to AVX2's four-lane double vectors: avx2_ops
 * supplies the loads, stores, arithmetic, fused multiply-subtract and absolute value they use, and
 * both exported functions pass their arguments straight through.
 */
#include <immintrin.h>

#include "field/nufft_spread_vector.h"

namespace {

struct avx2_ops {
  using vector = __m256d;
  static constexpr int width = 4;
  // Unaligned load and store, so the lanes' pointers need no 32-byte alignment.
  static vector load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, vector a) { _mm256_storeu_pd(p, a); }
  static vector zero() { return _mm256_setzero_pd(); }
  static vector broadcast(double a) { return _mm256_set1_pd(a); }
  static vector mul(vector a, vector b) { return _mm256_mul_pd(a, b); }
  static vector add(vector a, vector b) { return _mm256_add_pd(a, b); }
  static vector sub(vector a, vector b) { return _mm256_sub_pd(a, b); }
  static vector fmsub(vector a, vector b, vector c) { return _mm256_fmsub_pd(a, b, c); }
  // Clears each lane's sign bit by and-not with -0.0, whose only set bit is the sign, so -3.5
  // becomes 3.5.
  static vector abs(vector a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
};

}  // namespace

void nufft_spread_avx2(const double* strengths, const int32_t* start, const double* weights, int32_t mode_count,
                       int32_t fine_size, double* grid, double* compensation, double* running) {
  spread_vector<avx2_ops>(strengths, start, weights, mode_count, fine_size, grid, compensation, running);
}

void nufft_finish_avx2(const double* grid, const double* compensation, int32_t fine_size, double* out,
                       double* norms) {
  finish_vector<avx2_ops>(grid, compensation, fine_size, out, norms);
}
