#include "digits/same_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "digits/real_form.h"

namespace {

// Decimal exponents the fast test handles: 10^(7 - e) stays a normal double
// and every value of the decade is normal.
constexpr int lowest_decade = same_text_lowest_decade;
constexpr int highest_decade = same_text_highest_decade;

// 10^k correctly rounded, for k = 7 - highest_decade .. 7 - lowest_decade,
// read by from_chars (locale-independent and correctly rounded).
const std::array<double, highest_decade - lowest_decade + 1> decade_scales = [] {
  std::array<double, highest_decade - lowest_decade + 1> table{};
  for (int e = lowest_decade; e <= highest_decade; ++e) {
    char text[16];
    char* end = text;
    *end++ = '1';
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, 7 - e).ptr;
    double value = 0.0;
    std::from_chars(text, end, value);
    table[static_cast<std::size_t>(e - lowest_decade)] = value;
  }
  return table;
}();


// Scaled to y = |x| 10^(7 - e), a value of decade e (10^e <= |x| < 10^(e+1))
// has its 8 digits in round(y), 10^7 <= y < 10^8. The computed y errs by at
// most 2.3 u y < 3e-8 (the scale and the product each round once), far
// below the margin: an interval is certified only when both computed ends
// are at least `margin` inside one rounding cell [n - 0.5, n + 0.5] and
// inside the decade, so the exact ends are too.
constexpr double margin = 1e-6;

bool fast_same_digits(double small, double large) {
  // The binary exponent from the bits (large is positive and finite), and
  // floor(e2 log10(2)) as (e2 * 78913) >> 18, exact for |e2| < 2^11.
  uint64_t bits;
  std::memcpy(&bits, &large, sizeof bits);
  const int e2 = static_cast<int>(bits >> 52) - 1023;
  int e = (e2 * 78913) >> 18;
  if (e < lowest_decade || e + 1 > highest_decade) return false;  // subnormals land below too
  // The decade of large is this one or the next.
  double scale = decade_scales[static_cast<std::size_t>(e - lowest_decade)];
  double y_large = large * scale;
  if (y_large >= 1e8) {
    ++e;
    scale = decade_scales[static_cast<std::size_t>(e - lowest_decade)];
    y_large = large * scale;
  }
  const double y_small = small * scale;
  if (!(y_small >= 1e7 + 1.0) || !(y_large <= 1e8 - 2.0)) return false;
  // y ~ 1e8 carries ulps of 1.5e-8: adding 0.5 -+ margin keeps the decision
  // on the safe side of every cell edge. Both sums are positive, so the
  // conversion's truncation is their floor.
  return static_cast<int64_t>(y_small + (0.5 - margin)) == static_cast<int64_t>(y_large + (0.5 + margin));
}

// x moved by `steps` doubles, down or up.
double doubles_below(double x, int steps) {
  for (int i = 0; i < steps; ++i) x = std::nextafter(x, -HUGE_VAL);
  return x;
}

double doubles_above(double x, int steps) {
  for (int i = 0; i < steps; ++i) x = std::nextafter(x, HUGE_VAL);
  return x;
}

// The platform's pow is not assumed monotone, only within 1 ulp (a relative
// 2u) of 10^x. For x >= x_lo: pow(x) >= 10^x (1 - 2u) >= pow(x_lo) (1 - 2u) /
// (1 + 2u) >= pow(x_lo) (1 - 4u), and likewise above. Each step to the next
// double moves by at least u relative, so 8 steps cover about 8u: twice the
// 4u needed, a safety factor of 2 on the library's stated bound (glibc's pow
// is documented within 1 ulp).
constexpr int power_widening_steps = 8;

}  // namespace

const double* const same_text_decade_scales = decade_scales.data();

bool same_real_form_between(double lo, double hi) {
  if (lo == hi && std::signbit(lo) == std::signbit(hi)) return true;
  if (std::isfinite(lo) && std::isfinite(hi) && (lo > 0.0 || hi < 0.0)) {
    const double a = std::fabs(lo);
    const double b = std::fabs(hi);
    if (a < b ? fast_same_digits(a, b) : fast_same_digits(b, a)) return true;
  }
  return same_real_form(lo, hi);
}

bool same_cell_text_between(double lo, double hi, const cell_transform& transform) {
  if (!(lo > 0.0 || hi < 0.0)) return false;  // touches zero, or not a number
  // The writer's operations, one rounding each: non-decreasing in v for
  // sd >= 0, non-increasing for sd < 0.
  double a = transform.stand_dev * lo;
  a = transform.average + a;
  double b = transform.stand_dev * hi;
  b = transform.average + b;
  if (std::signbit(transform.stand_dev)) std::swap(a, b);
  if (transform.cm_log == 1) {
    a = doubles_below(std::pow(10.0, a), power_widening_steps);
    b = doubles_above(std::pow(10.0, b), power_widening_steps);
  }
  return same_real_form_between(a, b);
}
