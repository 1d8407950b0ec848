#include "conditioning/correlation_table.h"

#include <cmath>
#include <vector>

correlation_table make_correlation_table(const point_correlation& c) {
  correlation_table t;
  t.source = c;
  t.frame = c.frame;
  std::vector<correlation_part> smooth;  // the tabulated parts
  if (c.parts.empty()) {
    if (c.law == covariance_law::spherical) {
      t.sphericals.push_back({1.0, 1.0});
    } else {
      smooth.push_back({c.law, 1.0, 1.0});
    }
  }
  for (const correlation_part& part : c.parts) {
    if (part.law == covariance_law::spherical) {
      t.sphericals.push_back({part.share, part.scale});
    } else {
      smooth.push_back(part);
    }
  }
  t.values.resize(static_cast<std::size_t>(past_binade - least_binade) * (knots_per_binade + 5));
  for (int e = least_binade; e < past_binade; ++e) {
    double* run = t.values.data() + static_cast<std::size_t>(e - least_binade) * (knots_per_binade + 5);
    const double base = std::ldexp(1.0, e);
    const double step = base / knots_per_binade;
    for (int k = -2; k <= knots_per_binade + 2; ++k) {
      const double h = base + k * step;
      double sum = 0.0;
      if (c.parts.empty()) {
        if (!smooth.empty()) sum = correlation_of_distance(c.law, c.nu, h);
      } else {
        for (const correlation_part& part : smooth) sum += part.share * correlation_of_distance(part.law, c.nu, h / part.scale);
      }
      run[k + 2] = sum;
    }
  }
  return t;
}
