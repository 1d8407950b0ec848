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
