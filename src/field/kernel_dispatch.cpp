/*
 * Holds a table of the mode-sum kernel variants built for this platform and answers two lookups on
 * it: the widest variant the processor supports, or a variant chosen by name. On x86-64 the table
 * has four rows, widest first, each flagged by a processor feature query; on other platforms it
 * has only the scalar row.
 */
#include "field/kernel_dispatch.h"

namespace {

const kernel_variant* variants(int& count) {
#if defined(__x86_64__)
  // A function-local static: the processor is asked once, before any thread.
  __builtin_cpu_init();
  static const kernel_variant table[] = {
      {"avx512", sum_row_avx512, __builtin_cpu_supports("avx512f") != 0, &separable_kernels_avx512,
       &narrow_kernel_avx512, normal_row_avx512},
      {"avx2", sum_row_avx2, __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0,
       &separable_kernels_avx2, &narrow_kernel_avx2, normal_row_avx2},
      {"sse2", sum_row_sse2, __builtin_cpu_supports("sse2") != 0, nullptr, &narrow_kernel_sse2, normal_row_scalar},
      {"scalar", sum_row_scalar, true, nullptr, nullptr, normal_row_scalar},
  };
#else
  static const kernel_variant table[] = {{"scalar", sum_row_scalar, true, nullptr, nullptr, normal_row_scalar}};
#endif
  // The count comes from the array's size, so adding or removing a row keeps it right.
  count = static_cast<int>(sizeof table / sizeof table[0]);
  return table;
}

}  // namespace

const kernel_variant* kernel_variants(int& count) { return variants(count); }

const kernel_variant& best_kernel_variant() {
  int count = 0;
  const kernel_variant* table = variants(count);
  for (int i = 0; i < count; ++i) {
    if (table[i].supported) return table[i];
  }
  // The scalar row is last and always flagged supported, so the loop above returns it at the
  // latest.
  return table[count - 1];
}

const kernel_variant* find_kernel_variant(std::string_view name) {
  int count = 0;
  const kernel_variant* table = variants(count);
  for (int i = 0; i < count; ++i) {
    // A known name whose instruction set this processor lacks gives null, just as an unknown name
    // does.
    if (name == table[i].name && table[i].supported) return &table[i];
  }
  return nullptr;
}
