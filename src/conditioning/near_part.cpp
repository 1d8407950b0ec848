/*
 * Fills chi's Hermite table and picks the widest near-run variant the processor has, the baseline
 * otherwise.
 */
#include "conditioning/near_part.h"

near_share_table make_near_share_table() {
  near_share_table t;
  t.value.resize(near_share_table::intervals + 2);
  t.slope.resize(near_share_table::intervals + 2);
  for (int32_t k = 0; k <= near_share_table::intervals; ++k) {
    const double rho = k * near_share_table::step;
    const double z = (rho - near_centre) / near_width;
    t.value[k] = near_share(rho);
    // d chi / d rho = -exp(-z^2) / (w sqrt(pi)), stored times step as the table keeps it.
    t.slope[k] = -std::exp(-z * z) / (near_width * std::sqrt(M_PI)) * near_share_table::step;
  }
  t.value[near_share_table::intervals] = 0.0;
  // The knot past the end gives the last interval a neighbour of 0.
  t.value[near_share_table::intervals + 1] = 0.0;
  t.slope[near_share_table::intervals + 1] = 0.0;
  return t;
}

near_functions best_near_functions() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return near_functions_avx512();
  if (__builtin_cpu_supports("avx2")) return near_functions_avx2();
#endif
  return near_functions_baseline();
}
