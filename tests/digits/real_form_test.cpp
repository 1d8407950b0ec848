#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cli/number_conversion.h"
#include "digits/real_form.h"

namespace {

std::string real_form(double v) {
  char buffer[real_form_capacity];
  return std::string(buffer, format_real(v, buffer));
}

TEST(RealForm, EightSignificantDigitsInGeneralNotation) {
  const struct {
    double value;
    const char* text;
  } table[] = {
      {0.0, "0"},
      {100.0, "100"},
      {2.5, "2.5"},
      {-9999.0, "-9999"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.33333333"},
      {123.456789012, "123.45679"},
      {3456789.123, "3456789.1"},
      {12345678.0, "12345678"},
      {123456789.0, "1.2345679e+008"},
      {99999999.7, "1e+008"},
      {0.0001, "0.0001"},
      {0.00001, "1e-005"},
      {-0.000123456789, "-0.00012345679"},
      {1e20, "1e+020"},
      {1e150, "1e+150"},
      {-1.5e-300, "-1.5e-300"},
      {4.9406564584124654e-324, "4.9406565e-324"},
      {std::numeric_limits<double>::max(), "1.7976931e+308"},
      {9.999999951, "10"},             // rounding carries into a new digit
      {0.0000999999999, "0.0001"},     // and across the notation boundary
      {-0.99632322, "-0.99632322"},
      {1.0e7, "10000000"},
      {-1.0e-4, "-0.0001"},
  };
  for (const auto& k : table) EXPECT_EQ(real_form(k.value), k.text) << k.text;
}

TEST(RealForm, NonFiniteValues) {
  EXPECT_EQ(real_form(INFINITY), "inf");
  EXPECT_EQ(real_form(-INFINITY), "-inf");
  EXPECT_EQ(real_form(std::nan("")), "nan");
  EXPECT_EQ(real_form(-std::nan("")), "nan");
}

TEST(RealForm, IgnoresTheLocale) {
  // scripts/install-deps generates this comma-decimal locale; without it
  // the test has nothing to show and fails rather than passing unseen.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale: run scripts/install-deps";
  struct restore_c_locale {
    ~restore_c_locale() { std::setlocale(LC_ALL, "C"); }
  } restore;
  char localised[16];
  std::snprintf(localised, sizeof localised, "%g", 2.5);
  ASSERT_STREQ(localised, "2,5") << "the locale is in force";
  EXPECT_EQ(real_form(2.5), "2.5");
  EXPECT_EQ(real_form(123456789.0), "1.2345679e+008");
  EXPECT_EQ(read_real("2.5"), 2.5);
  EXPECT_EQ(read_real("2,5"), 2.0);
}

std::string exact_form(double v) {
  char buffer[real_form_capacity];
  return std::string(buffer, format_real_exact(v, buffer));
}

// format_real against the exact routine on one value, and same_real_form on
// the pair (v, w) against the exact texts; returns the number of mismatches.
int compare_fast_with_exact(double v, double w) {
  int mismatches = 0;
  const std::string exact = exact_form(v);
  if (real_form(v) != exact) {
    ADD_FAILURE() << std::hexfloat << v << ": fast \"" << real_form(v) << "\", exact \"" << exact << "\"";
    ++mismatches;
  }
  if (same_real_form(v, w) != (exact == exact_form(w))) {
    ADD_FAILURE() << std::hexfloat << "same_real_form(" << v << ", " << w << ") is wrong";
    ++mismatches;
  }
  return mismatches;
}

// v and the doubles up to `steps` places either side of it, each with its
// successor (for same_real_form across every rounding boundary nearby).
int compare_around(double v, int steps) {
  int mismatches = 0;
  double at = v;
  for (int i = 0; i < steps; ++i) at = std::nextafter(at, -INFINITY);
  for (int i = 0; i <= 2 * steps; ++i) {
    const double next = std::nextafter(at, INFINITY);
    mismatches += compare_fast_with_exact(at, next) + compare_fast_with_exact(-at, -next);
    at = next;
  }
  return mismatches;
}

double decimal(const char* text) { return std::strtod(text, nullptr); }

TEST(RealForm, FastFormIsTheExactFormOnHardFamilies) {
  int mismatches = 0;
  char text[64];
  for (int e = -330; e <= 310; ++e) {
    // Powers of ten (the decimal exponent changes there) and the decades'
    // last values, whose rounding carries into the next decade.
    for (const char* mantissa : {"1", "9.9999999", "9.99999995", "9.999999949999999", "1.00000005", "1.0000000499999"}) {
      std::snprintf(text, sizeof text, "%se%d", mantissa, e);
      mismatches += compare_around(decimal(text), 64);
    }
  }
  std::mt19937_64 random(20261213);
  for (int e = -320; e <= 308; ++e) {
    // Decimal halfway points d.ddddddd5eX, exact or nearest double.
    for (int i = 0; i < 8; ++i) {
      std::snprintf(text, sizeof text, "%u.%07u5e%d", static_cast<unsigned>(1 + random() % 9),
                    static_cast<unsigned>(random() % 10000000), e);
      mismatches += compare_around(decimal(text), 4);
    }
  }
  // Many doubles next to halfway points where the power of ten is rounded
  // (just outside 10^-20..10^8, and far out): some lie too near for the
  // error bound, which must hand them on rather than guess.
  for (int e : {-21, -22, 8, 9, 22, 300}) {
    for (int i = 0; i < 20000; ++i) {
      std::snprintf(text, sizeof text, "%u.%07u5e%d", static_cast<unsigned>(1 + random() % 9),
                    static_cast<unsigned>(random() % 10000000), e);
      mismatches += compare_around(decimal(text), 1);
    }
  }
  // Exact halfway points (n + 1/2) 10^-j, n of 8 digits: with
  // 2n + 1 = c 5^j (c odd) it is the double c / 2^(j+1), for every j whose
  // halfway points are doubles; and integers ending in 5 beyond 8 digits.
  for (int j = 0; j <= 11; ++j) {
    uint64_t five_j = 1;
    for (int i = 0; i < j; ++i) five_j *= 5;
    for (int i = 0; i < 2000; ++i) {
      const uint64_t n = 10000000 + random() % 90000000;
      uint64_t c = (2 * n + 1) / five_j | 1;
      if (c * five_j < 20000000) c += 2;
      mismatches += compare_around(std::ldexp(static_cast<double>(c), -(j + 1)), 2);
    }
  }
  for (uint64_t unit = 10; unit <= 100000000000ULL; unit *= 10) {
    for (int i = 0; i < 2000; ++i) {
      const uint64_t n = 10000000 + random() % 90000000;
      mismatches += compare_around(static_cast<double>(n * unit + unit / 2), 2);
    }
  }
  // Subnormals, the smallest normals, integers, powers of two, short decimals.
  const double smallest_normal = std::numeric_limits<double>::min();
  mismatches += compare_around(smallest_normal, 64);
  mismatches += compare_around(std::numeric_limits<double>::denorm_min(), 64);
  for (int i = 0; i < 20000; ++i) {
    mismatches += compare_around(std::bit_cast<double>(random() & ((uint64_t{1} << 52) - 1)), 1);
  }
  for (int i = 0; i <= 100000; ++i) mismatches += compare_around(static_cast<double>(i), 1);
  for (int i = 0; i < 20000; ++i) mismatches += compare_around(static_cast<double>(random() >> (random() % 64)), 1);
  for (int e = -1074; e <= 1023; ++e) mismatches += compare_around(std::ldexp(1.0, e), 2);
  for (int i = 0; i <= 100000; ++i) {
    std::snprintf(text, sizeof text, "%d.%03d", i / 1000, i % 1000);
    mismatches += compare_fast_with_exact(decimal(text), decimal(text));
    std::snprintf(text, sizeof text, "0.%05d", i);
    mismatches += compare_fast_with_exact(decimal(text), decimal(text));
  }
  for (double v : {0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max()}) {
    mismatches += compare_around(v, 3);
  }
  EXPECT_EQ(mismatches, 0);
}

// The i-th value of a seeded sweep: a field's values, every decade, any bits.
double sweep_value(int i, std::mt19937_64& random, std::normal_distribution<double>& normal) {
  switch (i % 4) {
    case 0: return normal(random);
    case 1: return 5.0 + 0.3 * normal(random);
    case 2: return std::pow(10.0, 40.0 * normal(random));
    default: return std::bit_cast<double>(random());
  }
}

TEST(RealForm, FastFormIsTheExactFormOnASeededRandomSweep) {
  std::mt19937_64 random(4242);
  std::normal_distribution<double> normal;
  int mismatches = 0;
  for (int i = 0; i < 2000000; ++i) {
    const double v = sweep_value(i, random, normal);
    mismatches += compare_fast_with_exact(v, std::nextafter(v, INFINITY));
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(RealForm, DigitsOfTheRounding) {
  const struct {
    double value;
    real_form_digits digits;
  } table[] = {
      {0.0, {0, 0, false}},
      {-0.0, {0, 0, true}},
      {1.0, {10000000, 0, false}},
      {-123456789.0, {12345679, 8, true}},
      {99999999.7, {10000000, 8, false}},
      {12345678.5, {12345678, 7, false}},  // halfway: to the even digit
      {12345677.5, {12345678, 7, false}},
      {1e-300, {10000000, -300, false}},
  };
  for (const auto& k : table) {
    real_form_digits d{};
    ASSERT_TRUE(round_real_form_digits(k.value, d)) << k.value;
    EXPECT_EQ(d.digits, k.digits.digits) << k.value;
    EXPECT_EQ(d.exponent, k.digits.exponent) << k.value;
    EXPECT_EQ(d.negative, k.digits.negative) << k.value;
  }
  real_form_digits d{};
  EXPECT_FALSE(round_real_form_digits(INFINITY, d));
  EXPECT_FALSE(round_real_form_digits(std::nan(""), d));
  EXPECT_FALSE(round_real_form_digits(4.9406564584124654e-324, d));
}

TEST(RealForm, SameRealForm) {
  EXPECT_TRUE(same_real_form(1.0, 1.000000049));
  EXPECT_FALSE(same_real_form(1.0, 1.000000051));
  EXPECT_FALSE(same_real_form(0.0, -0.0));  // "0" and "-0"
  EXPECT_TRUE(same_real_form(std::nan(""), -std::nan("")));
  EXPECT_FALSE(same_real_form(INFINITY, -INFINITY));
  EXPECT_TRUE(same_real_form(4.9406564584124654e-324, 4.9406564584124654e-324));
  EXPECT_TRUE(same_real_form(99999999.7, 100000001.0));  // across the decade: both "1e+008"
}

TEST(IntegerForm, PlainDigits) {
  char buffer[24];
  const struct {
    int64_t value;
    const char* text;
  } table[] = {{0, "0"}, {100, "100"}, {-7, "-7"}, {-2147483648LL, "-2147483648"}};
  for (const auto& k : table) EXPECT_EQ(std::string(buffer, format_integer(k.value, buffer)), k.text);
}

TEST(RealForm, ValueIsWhatTheTextReadsBackAs) {
  // strtod, correctly rounded, is the reference; the sweep covers every
  // decade (the fast product and quotient, and the text beyond 10^22),
  // field-like values and any bits.
  const auto read_back = [](double v) { return std::strtod(real_form(v).c_str(), nullptr); };
  const auto same_double = [](double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b));
  };
  const double largest = std::numeric_limits<double>::max();
  for (const double v : {0.0, -0.0, 1.0, 0.1, 123456789.0, 1e22, 9.99999995e22, 1e-15, 1.23456785e-16, 5e-324,
                         2.2250738585072014e-308, largest, -largest, std::nextafter(largest, 0.0),
                         static_cast<double>(INFINITY), -static_cast<double>(INFINITY), std::nan("")}) {
    EXPECT_TRUE(same_double(real_form_value(v), read_back(v))) << real_form(v);
  }
  EXPECT_TRUE(std::signbit(real_form_value(-0.0)));

  std::mt19937_64 random(1717);
  std::normal_distribution<double> normal;
  int mismatches = 0;
  for (int i = 0; i < 400000; ++i) {
    const double v = sweep_value(i, random, normal);
    const double value = real_form_value(v);
    mismatches += same_double(value, read_back(v)) && same_double(real_form_value(value), value) ? 0 : 1;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
