// A model's correlation C(h) tabulated once, for the many evaluations of
// conditioning (the kriging system, every cell's correction, the kriged
// standard deviation): the classic law's Bessel function costs some 0.3
// microseconds an evaluation, a lookup a few nanoseconds.
//
// The knots are evenly spaced within each binade [2^e, 2^(e+1)) of h, 512
// to a binade, so the step shrinks with h: the Matérn law's cusp at 0
// (1 - c h^(2 nu)) is as smooth on this scale as the other laws are. C is
// interpolated by the polynomial through the six knots around h (the two
// below and three above its interval's left knot), within some 1e-16 of
// C for every law (tested against correlation_of_distance). Below 2^-32
// and from 2^10 on, C is evaluated as it stands (the tail is the classic
// law's asymptotic series or an exponential's underflow; lag 0 holds the
// nugget). Nested structures are tabulated as their sum.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "conditioning/point_correlation.h"

struct correlation_table {
  point_correlation source;  // for the distances outside the table
  model_frame frame{};
  // The spherical parts are not tabulated: their kink at the range (C''
  // jumps from 3 to 0 at h = scale) would spoil the interpolation there, and
  // their polynomial costs less than a lookup. They are added to the value.
  std::vector<correlation_part> sphericals;
  // Binade e (from least_binade) holds knots -2 .. knots_per_binade + 2 of
  // it, at h = 2^e (1 + k / knots_per_binade), in one run of
  // knots_per_binade + 5 values.
  std::vector<double> values;
};

inline constexpr int least_binade = -32;
inline constexpr int past_binade = 10;
inline constexpr int knots_per_binade = 512;

correlation_table make_correlation_table(const point_correlation& c);

// Inline: the corrections of a grid evaluate it some 10^7 times.
inline double tabled_correlation_of_distance(const correlation_table& t, double h) {
  const auto bits = std::bit_cast<uint64_t>(h);
  const int e = static_cast<int>(bits >> 52) - 1023;  // h >= 0: no sign bit
  if (e < least_binade || e >= past_binade) [[unlikely]] {
    return model_correlation(t.source, h);
  }
  // The mantissa's fraction in knot steps, exactly: h = 2^e (1 + x / 512).
  const double x = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL) * knots_per_binade -
                   knots_per_binade;
  const auto k = static_cast<int>(x);
  const double s = x - k;
  const double* v = t.values.data() + static_cast<std::size_t>(e - least_binade) * (knots_per_binade + 5) + k;
  // Lagrange weights of the knots k - 2 .. k + 3 at k + s.
  const double a = s + 2.0;
  const double b = s + 1.0;
  const double d = s - 1.0;
  const double f = s - 2.0;
  const double g = s - 3.0;
  const double ab = a * b;
  const double dfg = d * f * g;
  const double sd = s * d;
  double value = (b * s * dfg) * (-1.0 / 120.0) * v[0] + (a * s * dfg) * (1.0 / 24.0) * v[1] +
                 (ab * dfg) * (-1.0 / 12.0) * v[2] + (ab * s * f * g) * (1.0 / 12.0) * v[3] +
                 (ab * sd * g) * (-1.0 / 24.0) * v[4] + (ab * sd * f) * (1.0 / 120.0) * v[5];
  for (const correlation_part& part : t.sphericals) {
    const double q = h / part.scale;
    value = value + (q < 1.0 ? part.share * (1.0 - 1.5 * q + 0.5 * (q * q * q)) : 0.0);
  }
  return value;
}

inline double tabled_correlation_at(const correlation_table& t, double dx, double dy) {
  return tabled_correlation_of_distance(t, scaled_distance(t.frame, dx, dy));
}
