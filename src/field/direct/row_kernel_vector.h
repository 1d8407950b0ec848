// The mode-sum kernel written once for any vector width. Each translation
// unit that includes it is compiled for one instruction set and supplies a
// `lanes` type with the few operations used here; the cosine comes from the
// vector maths library for that instruction set.
//
// Lanes are neighbouring cells of the row, all at the same mode, so each
// cell's terms are still formed by the same rounded operations as the
// scalar reference and added one at a time in increasing mode order. Only
// the cosine itself may differ from the scalar one, by its last bits.
#pragma once

#include <cstdint>

#include "field/direct/row_kernel.h"

// The argument of one mode for the lanes' x and row terms:
// ((sin(angle) * x + row_term) * k) + phase, one rounding each. Every path
// that must reproduce this kernel's bits forms its arguments here.
template <class lanes>
typename lanes::vector direct_argument(typename lanes::vector sin_angle, typename lanes::vector x,
                                       typename lanes::vector row_term, typename lanes::vector k,
                                       typename lanes::vector phase) {
  return lanes::add(lanes::mul(lanes::add(lanes::mul(sin_angle, x), row_term), k), phase);
}

template <class lanes>
void sum_row_vector(const mode_terms& modes, const double* row_term, const double* x_scaled, int32_t cell_count,
                    double* sums) {
  using v = typename lanes::vector;
  constexpr int width = lanes::width;
  // Two blocks of cells per mode keep two independent cosines in flight.
  // Cells past cell_count are padding (see row_kernel_padding): computed
  // with the same code and never read, so no cell ever takes another path.
  for (int32_t c = 0; c < cell_count; c += 2 * width) {
    const v x0 = lanes::load(x_scaled + c);
    const v x1 = lanes::load(x_scaled + c + width);
    v sum0 = lanes::zero();
    v sum1 = lanes::zero();
    for (int32_t l = 0; l < modes.count; ++l) {
      const v sin_angle = lanes::broadcast(modes.sin_angle[l]);
      const v u = lanes::broadcast(row_term[l]);
      const v k = lanes::broadcast(modes.wave_number[l]);
      const v phase = lanes::broadcast(modes.phase[l]);
      const v s0 = direct_argument<lanes>(sin_angle, x0, u, k, phase);
      const v s1 = direct_argument<lanes>(sin_angle, x1, u, k, phase);
      sum0 = lanes::add(sum0, lanes::cos(s0));
      sum1 = lanes::add(sum1, lanes::cos(s1));
    }
    lanes::store(sums + c, sum0);
    lanes::store(sums + c + width, sum1);
  }
}
