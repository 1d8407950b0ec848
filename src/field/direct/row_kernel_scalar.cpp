/*
 * Sums each cell's cosines over all modes with the scalar std::cos, rounding each step in the same
 * order the vector variants follow.
 */
#include <cmath>

#include "field/direct/row_kernel.h"

void sum_row_scalar(const mode_terms& modes, const double* row_term, const double* x_scaled,
                    int32_t cell_count, double* sums) {
  for (int32_t c = 0; c < cell_count; ++c) {
    const double x = x_scaled[c];
    double sum = 0.0;
    for (int32_t l = 0; l < modes.count; ++l) {
      const double t = modes.sin_angle[l] * x;
      const double u = row_term[l];
      // The same grouping as direct_argument; regrouping would change the last bits.
      const double s = (t + u) * modes.wave_number[l] + modes.phase[l];
      sum = sum + std::cos(s);
    }
    sums[c] = sum;
  }
}
