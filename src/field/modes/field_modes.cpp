/*
 * Evaluates one field's spectral sum at any real point: each mode adds the cosine of its
 * projected, wave-scaled, phase-shifted coordinates, and the total is scaled by the amplitude.
 */
#include "field/modes/field_modes.h"

#include <cmath>

double field_value_at(const field_modes& m, double x, double y) {
  const double span = m.span;
  // The same roundings as the grid's coordinates and row terms.
  const double xs = m.original ? x / span * m.scale_x : x;
  const double ys = m.original ? y / span * m.scale_y : y;
  double sum = 0.0;
  for (std::size_t l = 0; l < m.sin_angle.size(); ++l) {
    const double t = m.sin_angle[l] * xs;
    const double u = m.cos_angle[l] * ys;
    // Modes are added one at a time in their stored order, which the header ties to the
    // bit-for-bit match with cell values.
    sum = sum + std::cos((t + u) * m.wave_number[l] + m.phase[l]);
  }
  return sum * m.amplitude;
}
