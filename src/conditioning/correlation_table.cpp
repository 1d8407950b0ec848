/*
 * Tabulates the smooth part of the correlation, with the spherical parts split off and kept apart,
 * at each binade's knots -2 .. knots_per_binade + 2, so the six-knot interpolation at either end
 * of a binade stays within its own run.
 */
#include "conditioning/correlation_table.h"

#include <cmath>
#include <utility>
#include <vector>

correlation_table make_correlation_table(const point_correlation& c) {
  correlation_table t;
  t.source = c;
  t.frame = c.frame;
  // The knots hold the smooth parts (one law alone: its C, to the bit).
  correlation_split split = split_spherical_parts(c);
  t.sphericals = std::move(split.sphericals);
  t.values.resize(static_cast<std::size_t>(past_binade - least_binade) * (knots_per_binade + 5));
  for (int e = least_binade; e < past_binade; ++e) {
    double* run = t.values.data() + static_cast<std::size_t>(e - least_binade) * (knots_per_binade + 5);
    const double base = std::ldexp(1.0, e);
    const double step = base / knots_per_binade;
    // For binade 0 (base 1, step 1/512), the knots run from 0.99609375 to 2.00390625.
    for (int k = -2; k <= knots_per_binade + 2; ++k) run[k + 2] = model_correlation(split.smooth, base + k * step);
  }
  return t;
}
