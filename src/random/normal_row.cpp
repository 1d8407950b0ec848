/*
 * Walks the cells two at a time, one cell_normal_pair per pair index; with an odd cell_count the
 * last pair's second value is dropped.
 */
#include "random/normal_row.h"

void normal_row_scalar(int32_t seed, int32_t row, int32_t first_pair, int32_t cell_count, double factor,
                       double* out) {
  for (int64_t i = 0; i < cell_count; i += 2) {
    const normal_pair z = cell_normal_pair(seed, row, first_pair + static_cast<int32_t>(i / 2));
    out[i] = factor * z.first;
    if (i + 1 < cell_count) out[i + 1] = factor * z.second;
  }
}
