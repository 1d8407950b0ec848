// The baseline of every x86-64 processor; see lanes_sse2.h.
#include "field/direct/lanes_sse2.h"
#include "field/direct/row_kernel_vector.h"

void sum_row_sse2(const mode_terms& modes, const double* row_term, const double* x_scaled, int32_t cell_count,
                  double* sums) {
  sum_row_vector<sse2_lanes>(modes, row_term, x_scaled, cell_count, sums);
}
