// Compiled with AVX2 and FMA enabled; called only where the processor has it.
#include "field/lanes_avx2.h"
#include "field/narrow_kernel_vector.h"

namespace {

void sum_narrow_avx2(const mode_terms& modes, const double* cos_angle, const double* x_scaled, int32_t ncols,
                     const double* y_scaled, int32_t row_count, double* sums) {
  sum_narrow_vector<avx2_lanes>(modes, cos_angle, x_scaled, ncols, y_scaled, row_count, sums);
}

}  // namespace

const narrow_kernel narrow_kernel_avx2{sum_narrow_avx2, avx2_lanes::width};
