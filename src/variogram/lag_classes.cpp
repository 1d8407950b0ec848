/*
 * Assigns pair distances to equal-width lag classes up to a cutoff and picks default classes from
 * the data's extent. Both the class count and the class lookup correct a division's first guess
 * with exact products.
 */
#include "variogram/lag_classes.h"

#include <algorithm>
#include <cmath>

int32_t lag_class_count(const lag_classes& classes) {
  // With cutoff 10 and width 3, ceil gives 4 and both loops keep it: 3 widths fall short of the
  // cutoff and 4 reach it. A zero cutoff still yields one class.
  int32_t count = static_cast<int32_t>(std::ceil(classes.cutoff / classes.width));
  // The quotient's rounding may carry it one past a whole number of widths.
  while (count > 1 && (count - 1) * classes.width >= classes.cutoff) --count;
  while (count * classes.width < classes.cutoff) ++count;
  return count < 1 ? 1 : count;
}

int32_t lag_class_of(double d, const lag_classes& classes) {
  if (d > classes.cutoff) return -1;
  if (d <= classes.width) return 0;
  // Example: d 6 with width 3 gives floor 2, and because 6 lies on the edge 2 × 3, the loop moves
  // it down to class 1.
  auto k = static_cast<int32_t>(std::floor(d / classes.width));
  while (k > 0 && d <= k * classes.width) --k;
  while (d > (k + 1) * classes.width) ++k;
  return k;
}

lag_classes default_lag_classes(const double* x, const double* y, std::size_t count) {
  if (count == 0) return {0.0, 0.0};
  const auto [x_min, x_max] = std::minmax_element(x, x + count);
  const auto [y_min, y_max] = std::minmax_element(y, y + count);
  const double cutoff = std::hypot(*x_max - *x_min, *y_max - *y_min) * 0.33333;
  return {cutoff, cutoff / 15.0};
}
