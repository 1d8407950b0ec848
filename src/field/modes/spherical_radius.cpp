#include "field/modes/spherical_radius.h"

#include <cmath>

namespace {

constexpr double pi = 3.141592653589793;

struct complex_number {
  double re;
  double im;
};

complex_number operator+(complex_number a, complex_number b) { return {a.re + b.re, a.im + b.im}; }
complex_number operator*(complex_number a, complex_number b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// a / b by Smith's method: no intermediate overflows where b is huge (the
// continued fraction starts from 1e300).
complex_number divide(complex_number a, complex_number b) {
  if (std::fabs(b.re) >= std::fabs(b.im)) {
    const double r = b.im / b.re;
    const double d = b.re + b.im * r;
    return {(a.re + a.im * r) / d, (a.im - a.re * r) / d};
  }
  const double r = b.re / b.im;
  const double d = b.re * r + b.im;
  return {(a.re * r + a.im) / d, (a.im * r - a.re) / d};
}

// The power series, for x < 2, where its terms fall fast and alternate.
double sine_integral_series(double x) {
  double term = x;  // (-1)^n x^(2n+1) / (2n+1)!
  double sum = x;
  for (int n = 1; n < 40; ++n) {
    term = term * (-x * x / ((2.0 * n) * (2.0 * n + 1.0)));
    const double next = sum + term / (2.0 * n + 1.0);
    if (next == sum) break;
    sum = next;
  }
  return sum;
}

// pi / 2 - Si(x) for x >= 2 from the continued fraction of E1(i x) by the
// modified Lentz method: with h the fraction's value, E1(i x) = h e^(-i x)
// and pi / 2 - Si(x) = -Im(E1(i x)) = -Im(h (cos x - i sin x)).
double sine_integral_fraction(double x) {
  complex_number b{1.0, x};
  complex_number c{1e300, 0.0};
  complex_number d = divide({1.0, 0.0}, b);
  complex_number h = d;
  for (int i = 2; i < 100000; ++i) {
    const double a = -static_cast<double>(i - 1) * static_cast<double>(i - 1);
    b.re = b.re + 2.0;
    d = divide({1.0, 0.0}, complex_number{a * d.re, a * d.im} + b);
    c = b + divide({a, 0.0}, c);
    const complex_number step = c * d;
    h = h * step;
    if (std::fabs(step.re - 1.0) + std::fabs(step.im) < 1e-16) break;
  }
  h = h * complex_number{std::cos(x), -std::sin(x)};
  return -h.im;
}

// int_0^u j1(t)^2 dt = u^3 / 27 - u^5 / 225 + ... for u < 1, where the closed
// form cancels (both of its parts are near 2u, their difference u^3).
double shared_volume_series(double u) {
  static constexpr double coefficients[] = {1.0 / 27.0,
                                            -1.0 / 225.0,
                                            1.0 / 3675.0,
                                            -4.0 / 382725.0,
                                            2.0 / 7203735.0,
                                            -1.0 / 184459275.0,
                                            1.0 / 12314176875.0,
                                            -8.0 / 8303859939375.0,
                                            2.0 / 215520443263125.0,
                                            -2.0 / 27012651767726625.0};
  const double u2 = u * u;
  double sum = coefficients[9];
  for (int i = 8; i >= 0; --i) sum = coefficients[i] + u2 * sum;
  return u2 * u * sum;
}

// (u^2 + (1 + u^2) sin^2 u - u sin 2u) / u^3, the closed forms' elementary part.
double elementary_part(double u) {
  const double s = std::sin(u);
  const double u2 = u * u;
  return (u2 + (1.0 + u2) * (s * s) - u * std::sin(2.0 * u)) / (u2 * u);
}

double spherical_distribution(double u) {
  if (u < 1.0) return 6.0 / pi * shared_volume_series(u);
  return 2.0 / pi * (sine_integral(2.0 * u) - elementary_part(u));
}

// The radial density (6 / pi) j1(u)^2, the derivative of F3.
double spherical_density(double u) {
  if (u < 1e-3) {
    const double a = u / 3.0;
    const double b = 1.0 - u * u / 10.0;
    return 6.0 / pi * (a * a) * (b * b);
  }
  const double j1 = (std::sin(u) - u * std::cos(u)) / (u * u);
  return 6.0 / pi * (j1 * j1);
}

}  // namespace

double sine_integral(double x) { return x < 2.0 ? sine_integral_series(x) : pi / 2.0 - sine_integral_fraction(x); }

double sine_integral_tail(double x) { return x < 2.0 ? pi / 2.0 - sine_integral_series(x) : sine_integral_fraction(x); }

double spherical_tail(double u) {
  if (u < 1.0) return 1.0 - spherical_distribution(u);
  return 2.0 / pi * (sine_integral_tail(2.0 * u) + elementary_part(u));
}

double spherical_wave_number(double U) {
  if (U >= 1.0) return 0.0;
  // Brackets: j1(t) <= t / 3 gives F3(u) <= (6 / pi) u^3 / 27, so the root
  // is at least lo; S3(u) < 3.03 / u for u >= 3.03, so it is at most hi.
  double lo = std::cbrt(27.0 * pi * (1.0 - U) / 6.0);
  double hi = 3.03 / U;
  // g increases with u. For U >= 1/2 solve F3 = 1 - U (exact there), for
  // smaller U solve S3 = U: each side free of cancellation.
  const bool lower = U >= 0.5;
  double u = lower ? lo : std::fmin(std::fmax(3.0 / (pi * U), lo), hi);
  for (int iteration = 0; iteration < 200; ++iteration) {
    const double g = lower ? spherical_distribution(u) - (1.0 - U) : U - spherical_tail(u);
    if (g == 0.0) break;
    if (g < 0.0) {
      lo = u;
    } else {
      hi = u;
    }
    const double density = spherical_density(u);
    const double step = density > 0.0 ? g / density : HUGE_VAL;
    // Converged: tested before the bracket, so that a step rounded to
    // nothing is not bisected away again.
    if (std::fabs(step) <= 1e-12 * u) {
      u = u - step;
      break;
    }
    double next = u - step;
    // The density vanishes where tan u = u: Newton may jump anywhere, the
    // bracket keeps it.
    if (!(lo < next && next < hi)) next = hi > 2.0 * lo ? std::sqrt(lo * hi) : 0.5 * (lo + hi);
    if (hi - lo <= 4e-16 * hi) {
      u = next;
      break;
    }
    u = next;
  }
  return 2.0 * u;
}

double spherical_radius(double U, double V) {
  const double k = spherical_wave_number(U);
  const double s = std::sqrt(V * (2.0 - V));
  return k * s;
}
