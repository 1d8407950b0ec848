#include "field/nufft/nufft_window.h"

#include <cmath>

namespace nufft {

long double bessel_i0_minus_1(long double z) {
  const long double q = z * z / 4.0L;
  long double term = 1.0L;
  long double sum = 0.0L;
  for (int k = 1; k < 400; ++k) {
    term *= q / (static_cast<long double>(k) * k);
    sum += term;
    if (term < sum * 1e-22L) break;
  }
  return sum;
}

namespace {

const long double i0_beta = 1.0L + bessel_i0_minus_1(beta);

}  // namespace

// phi(y) = (I0(beta sqrt(1 - (y / alpha)^2)) - 1) / I0(beta) for |y| < alpha:
// continuous, 0 at the ends.
long double window(long double y) {
  const long double r = y / alpha;
  if (!(r * r < 1.0L)) return 0.0L;
  return bessel_i0_minus_1(beta * std::sqrt(1.0L - r * r)) / i0_beta;
}

// Its Fourier transform, integral phi(y) exp(-i xi y) dy:
// 2 alpha / I0(beta) [sinh(sqrt(beta^2 - (alpha xi)^2)) / sqrt(..) - sin(alpha xi) / (alpha xi)],
// sinh turning into sin past alpha |xi| = beta.
long double window_transform(long double xi) {
  const long double y = std::fabs(alpha * xi);
  long double shape;
  if (y < beta) {
    const long double z = std::sqrt(beta * beta - y * y);
    shape = z > 1e-4L ? std::sinh(z) / z : 1.0L + z * z / 6.0L;
  } else {
    const long double z = std::sqrt(y * y - beta * beta);
    shape = z > 1e-4L ? std::sin(z) / z : 1.0L - z * z / 6.0L;
  }
  const long double sinc = y > 1e-6L ? std::sin(y) / y : 1.0L - y * y / 6.0L;
  return 2.0L * alpha / i0_beta * (shape - sinc);
}

// sum over |p| > alias_terms of |phi^(xi - 2 pi p)| for |xi| <= pi: for
// y = alpha |xi'| >= 2 beta, z = sqrt(y^2 - beta^2) >= (sqrt3 / 2) y and
// |sin z / z - sin y / y| <= beta^2 (1 + 1 / y) / (z y) <= 2 beta^2 / ((sqrt3 / 2) y^2);
// |xi'| >= pi (2 |p| - 1), and sum_{p > P} 1 / (2p - 1)^2 <= 1 / (2 (2P - 1)).
long double alias_tail() {
  const long double per_y2 = 2.0L * alpha / i0_beta * 2.0L * beta * beta / (std::sqrt(3.0L) / 2.0L);
  const long double sum_inv = 2.0L / ((alpha * pi_l) * (alpha * pi_l)) / (2.0L * (2 * alias_terms - 1));
  return per_y2 * sum_inv;
}

}  // namespace nufft
