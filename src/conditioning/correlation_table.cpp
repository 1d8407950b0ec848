#include "conditioning/correlation_table.h"

#include <cmath>

correlation_table make_correlation_table(const point_correlation& c) {
  correlation_table t;
  t.law = c.law;
  t.nu = c.nu;
  t.frame = c.frame;
  t.values.resize(static_cast<std::size_t>(past_binade - least_binade) * (knots_per_binade + 5));
  for (int e = least_binade; e < past_binade; ++e) {
    double* run = t.values.data() + static_cast<std::size_t>(e - least_binade) * (knots_per_binade + 5);
    const double base = std::ldexp(1.0, e);
    const double step = base / knots_per_binade;
    for (int k = -2; k <= knots_per_binade + 2; ++k) {
      run[k + 2] = correlation_of_distance(c.law, c.nu, base + k * step);
    }
  }
  return t;
}
