// Compiled with AVX-512F enabled; called only where the processor has it.
#include "field/direct/lanes_avx512.h"
#include "field/direct/row_kernel_vector.h"

void sum_row_avx512(const mode_terms& modes, const double* row_term, const double* x_scaled, int32_t cell_count,
                    double* sums) {
  sum_row_vector<avx512_lanes>(modes, row_term, x_scaled, cell_count, sums);
}
