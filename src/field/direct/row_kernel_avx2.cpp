// Compiled with AVX2 and FMA enabled (the library's AVX2 cosine uses fused
// multiply-adds internally, which is why it agrees bit for bit with its
// AVX-512 one); called only where the processor has both. Our own
// arithmetic stays unfused: the kernel body uses only the lanes' plain
// multiplies and adds.
#include "field/direct/lanes_avx2.h"
#include "field/direct/row_kernel_vector.h"

void sum_row_avx2(const mode_terms& modes, const double* row_term, const double* x_scaled, int32_t cell_count,
                  double* sums) {
  sum_row_vector<avx2_lanes>(modes, row_term, x_scaled, cell_count, sums);
}
