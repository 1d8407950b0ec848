#include "conditioning/point_correlation.h"

#include <cmath>

namespace {

// exp(-x) I0(x) for x >= 0, without the overflow of I0 alone: the library's
// Bessel function where it is finite, its asymptotic series beyond (whose
// third term is below 1e-8 of the sum there).
double scaled_bessel_i0(double x) {
  if (x < 600.0) return std::exp(-x) * std::cyl_bessel_i(0.0, x);
  const double t = 1.0 / (8.0 * x);
  return (1.0 + t * (1.0 + 4.5 * t * (1.0 + 25.0 / 3.0 * t))) / std::sqrt(2.0 * M_PI * x);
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
    case covariance_law::matern: {
      if (h == 0.0) return 1.0;
      // Far out K_nu underflows long after the correlation is negligible.
      if (h > 700.0) return 0.0;
      return std::exp((1.0 - nu) * M_LN2 - std::lgamma(nu) + nu * std::log(h)) * std::cyl_bessel_k(nu, h);
    }
  }
  return 0.0;
}

double scaled_distance(const model_frame& f, double dx, double dy) {
  const double along = (dx * f.cos_angle + dy * f.sin_angle) / f.length_x;
  const double across = (dy * f.cos_angle - dx * f.sin_angle) / f.length_y;
  return std::sqrt(along * along + across * across);
}
