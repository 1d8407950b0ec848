// The sse2 lanes type: the few vector operations the direct kernel bodies
// (row_kernel_vector.h, narrow_kernel_vector.h) are written in, for SSE2,
// the baseline of every x86-64 processor. Its library cosine works without
// fused multiply-adds, so its last bits can differ from the AVX2 and
// AVX-512 variants (rarely visible in eight written digits).
#pragma once

#include <emmintrin.h>
#include <sleef.h>

namespace {

struct sse2_lanes {
  using vector = __m128d;
  static constexpr int width = 2;
  static vector load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, vector a) { _mm_storeu_pd(p, a); }
  static vector zero() { return _mm_setzero_pd(); }
  static vector broadcast(double a) { return _mm_set1_pd(a); }
  static vector mul(vector a, vector b) { return _mm_mul_pd(a, b); }
  static vector add(vector a, vector b) { return _mm_add_pd(a, b); }
  static vector cos(vector a) { return Sleef_cosd2_u35sse2(a); }
  static vector abs(vector a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
  static vector max(vector a, vector b) { return _mm_max_pd(a, b); }
  using mask = __m128d;
  static mask lt(vector a, vector b) { return _mm_cmplt_pd(a, b); }
  static mask ge(vector a, vector b) { return _mm_cmpge_pd(a, b); }
  static unsigned mask_bits(mask a) { return static_cast<unsigned>(_mm_movemask_pd(a)); }
};

}  // namespace
