// The baseline of every x86-64 processor; see lanes_sse2.h.
#include "field/lanes_sse2.h"
#include "field/narrow_kernel_vector.h"

namespace {

// Only forwards to the shared vector template with SSE2 lanes.
void sum_narrow_sse2(const mode_terms& modes, const double* cos_angle, const double* x_scaled, int32_t ncols,
                     const double* y_scaled, int32_t row_count, double* sums) {
  sum_narrow_vector<sse2_lanes>(modes, cos_angle, x_scaled, ncols, y_scaled, row_count, sums);
}

}  // namespace

// Pairs that function with the SSE2 lane count, shaped like the AVX2 and AVX-512 entries.
const narrow_kernel narrow_kernel_sse2{sum_narrow_sse2, sse2_lanes::width};
