#include "conditioning/point_correlation.h"

#include <cmath>

namespace {

// exp(-x) I0(x) for x >= 0, without the overflow of I0 alone: the library's
// Bessel function where it is finite, its asymptotic series beyond, to the
// term in x^-5 (the next is below 1e-18 of the sum there).
double scaled_bessel_i0(double x) {
  if (x < 600.0) return std::exp(-x) * std::cyl_bessel_i(0.0, x);
  const double t = 1.0 / (8.0 * x);
  return (1.0 + t * (1.0 + 4.5 * t * (1.0 + 25.0 / 3.0 * t * (1.0 + 12.25 * t * (1.0 + 16.2 * t))))) /
         std::sqrt(2.0 * M_PI * x);
}

}  // namespace

double correlation_of_distance(covariance_law law, double nu, double h) {
  switch (law) {
    case covariance_law::classic: {
      const double q = 0.25 * h * h;
      return scaled_bessel_i0(q);
    }
    case covariance_law::gaussian:
      return std::exp(-h * h);
    case covariance_law::exponential:
      return std::exp(-h);
    case covariance_law::spherical:
      return h < 1.0 ? 1.0 - 1.5 * h + 0.5 * (h * h * h) : 0.0;
    case covariance_law::matern: {
      if (h == 0.0) return 1.0;
      // Far out K_nu underflows long after the correlation is negligible.
      if (h > 700.0) return 0.0;
      // In long double: near 0 the product of h^nu and K_nu(h), a tiny and a
      // huge number, would carry the rounding of an exponential of some
      // hundreds in double, 1e-13 for large nu.
      const long double n = nu;
      const long double x = h;
      return static_cast<double>(std::exp((1.0L - n) * std::log(2.0L) - std::lgamma(n) + n * std::log(x)) *
                                 std::cyl_bessel_k(n, x));
    }
  }
  return 0.0;
}

point_correlation make_point_correlation(const covariance_model& m, int32_t mode_count) {
  point_correlation c{m.law, m.nu, make_model_frame(m, mode_count)};
  if (!m.structures.empty() || m.nugget_share > 0.0) {
    for (const model_structure& s : modelled_structures(m)) c.parts.push_back({s.law, s.share, s.scale});
  }
  if (c.parts.empty() && m.nugget_share > 0.0) {
    // White noise alone: 1 at lag 0 and 0 elsewhere. No parts would stand
    // for the one law of `law`, so a part of share 0 stands for none (as in
    // split_spherical_parts); and a frame of one cell, as white noise has
    // no length, keeps a length of 0 from making lag 0 a 0 / 0.
    c.parts.push_back({covariance_law::exponential, 0.0, 1.0});
    c.frame = model_frame{1.0, 1.0, 1.0, 0.0};
  }
  return c;
}

double model_correlation(const point_correlation& c, double h) {
  if (c.parts.empty()) return correlation_of_distance(c.law, c.nu, h);
  if (h == 0.0) return c.at_zero;
  double sum = 0.0;
  for (const correlation_part& part : c.parts) sum += part.share * correlation_of_distance(part.law, c.nu, h / part.scale);
  return sum;
}

correlation_split split_spherical_parts(const point_correlation& c) {
  correlation_split split;
  split.smooth = c;
  split.smooth.parts.clear();
  std::vector<correlation_part> parts = c.parts;
  if (parts.empty()) parts.push_back({c.law, 1.0, 1.0});
  double spherical_share = 0.0;
  for (const correlation_part& part : parts) {
    if (part.law == covariance_law::spherical) {
      split.sphericals.push_back(part);
      spherical_share += part.share;
    } else {
      split.smooth.parts.push_back(part);
    }
  }
  // A part of share 0 stands for none: the sum of no parts is 0 away from 0.
  if (split.smooth.parts.empty()) split.smooth.parts.push_back({covariance_law::exponential, 0.0, 1.0});
  split.smooth.at_zero = c.at_zero - spherical_share;
  return split;
}
