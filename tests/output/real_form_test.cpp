/*
 * Checks the text that format_real and format_integer write into a caller's buffer, and that
 * read_real parses a point and not a comma whatever the locale. Each case builds a string from
 * exactly the count of characters the formatter returns, so the expected text must match byte for
 * byte.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cmath>
#include <limits>
#include <string>

#include "cli/number_conversion.h"
#include "output/real_form.h"

namespace {

// The string takes only the returned count of characters from the buffer, so no terminator is
// read.
std::string real_form(double v) {
  char buffer[real_form_capacity];
  return std::string(buffer, format_real(v, buffer));
}

TEST(RealForm, EightSignificantDigitsInGeneralNotation) {
  // Eight significant digits decide the form: 12345678 stays fixed but 123456789 switches to an
  // exponent, and 99999999.7 rounds to 100000000, so it also becomes 1e+008; values below 0.0001
  // take the exponent form too.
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
  // The expected text is the failure message, which names the row that failed.
  for (const auto& k : table) EXPECT_EQ(real_form(k.value), k.text) << k.text;
}

TEST(RealForm, NonFiniteValues) {
  EXPECT_EQ(real_form(INFINITY), "inf");
  EXPECT_EQ(real_form(-INFINITY), "-inf");
  EXPECT_EQ(real_form(std::nan("")), "nan");
  // A negative NaN gives the same unsigned text, unlike negative infinity.
  EXPECT_EQ(real_form(-std::nan("")), "nan");
}

TEST(RealForm, IgnoresTheLocale) {
  // scripts/install-deps generates this comma-decimal locale; without it
  // the test has nothing to show and fails rather than passing unseen.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale: run scripts/install-deps";
  // Its destructor puts back the C locale on every exit, including an early return from a failed
  // assertion, so later tests format under C.
  struct restore_c_locale {
    ~restore_c_locale() { std::setlocale(LC_ALL, "C"); }
  } restore;
  char localised[16];
  // Under the comma locale, snprintf writes 2,5, which proves the locale is active before
  // real_form is shown to keep the point.
  std::snprintf(localised, sizeof localised, "%g", 2.5);
  ASSERT_STREQ(localised, "2,5") << "the locale is in force";
  EXPECT_EQ(real_form(2.5), "2.5");
  EXPECT_EQ(real_form(123456789.0), "1.2345679e+008");
  EXPECT_EQ(read_real("2.5"), 2.5);
  // A comma ends the number, so 2,5 reads as 2.0.
  EXPECT_EQ(read_real("2,5"), 2.0);
}

TEST(IntegerForm, PlainDigits) {
  char buffer[24];
  const struct {
    int64_t value;
    const char* text;
  } table[] = {{0, "0"}, {100, "100"}, {-7, "-7"}, {-2147483648LL, "-2147483648"}};
  for (const auto& k : table) EXPECT_EQ(std::string(buffer, format_integer(k.value, buffer)), k.text);
}

}  // namespace
