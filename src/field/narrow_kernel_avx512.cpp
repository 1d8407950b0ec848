// Compiled with AVX-512F enabled; called only where the processor has it.
#include "field/lanes_avx512.h"
#include "field/narrow_kernel_vector.h"

namespace {

void sum_narrow_avx512(const mode_terms& modes, const double* cos_angle, const double* x_scaled, int32_t ncols,
                       const double* y_scaled, int32_t row_count, double* sums) {
  sum_narrow_vector<avx512_lanes>(modes, cos_angle, x_scaled, ncols, y_scaled, row_count, sums);
}

}  // namespace

const narrow_kernel narrow_kernel_avx512{sum_narrow_avx512, avx512_lanes::width};
