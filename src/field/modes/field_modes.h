// The drawn modes of one field, kept so that the field can be evaluated at
// any point, not only at the cell centres: the spectral sum is defined
// everywhere, so the unconditional value at a measured point is the sum
// there, with no snapping to a cell.
#pragma once

#include <cstdint>
#include <vector>

struct field_modes {
  // Per mode l, in the sums' order: the terms of
  // cos((sin_angle_l * X + cos_angle_l * Y) * wave_number_l + phase_l).
  std::vector<double> sin_angle;
  std::vector<double> cos_angle;
  std::vector<double> wave_number;
  std::vector<double> phase;
  double amplitude = 0.0;  // F = sqrt(2 / N), N the number of modes
  double span = 0.0;       // N - 1 of the coordinates, N = max(ncols, nrows, 500)
  // The original field scales its coordinates: X = fl(x / (N - 1)) * a,
  // Y = fl(y / (N - 1)) * b; the other models count cells, X = x, Y = y.
  bool original = false;
  double scale_x = 1.0;  // a
  double scale_y = 1.0;  // b
};

// The field's value (before the mean, standard deviation and cm_log) at
// column position x = c - 1 and row position y = r - 1, both in cells from
// the first cell's centre, y southward, any real numbers. At whole numbers
// it is the reference direct sum of that cell, bit for bit, so its text is
// the written cell's whatever the method.
double field_value_at(const field_modes& m, double x, double y);
