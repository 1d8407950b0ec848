/*
 * Pins the lenient readers of command-line numbers: read_integer takes the leading integer and
 * saturates at int32's limits, read_real the leading decimal number; text without a leading number
 * reads as 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cli/number_conversion.h"

namespace {

TEST(ReadInteger, LeadingNumberCountsAndSaturates) {
  const struct {
    const char* text;
    int32_t value;
  } table[] = {
      {" 42", 42},         {"12.9", 12},          {"3e2", 3},
      {"abc", 0},          {"", 0},               {"-", 0},
      {"+42", 42},         {"-42", -42},          {"\t\n\v\f\r 7", 7},
      {"12abc", 12},       {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},          {"2147483647", 2147483647},
      {"2147483648", 2147483647},                 {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},           {"000000000000000000000017", 17},
      {"+-5", 0},          {"- 5", 0},
  };
  // "3e2" gives 3 since the integer stops at the first non-digit, and a sign must touch the
  // digits: "- 5" and "+-5" give 0.
  for (const auto& k : table) EXPECT_EQ(read_integer(k.text), k.value) << '"' << k.text << '"';
}

// Only decimal forms count: hexadecimal, inf and nan read 0, an exponent without digits is dropped
// ("1e+" gives 1), and 1e-400 underflows to 0.
TEST(ReadReal, LeadingDecimalNumberCounts) {
  const struct {
    const char* text;
    double value;
  } table[] = {
      {"25", 25.0},      {"-0.5", -0.5},    {"1e3", 1000.0},  {"1,5", 1.0},     {"abc", 0.0},
      {"", 0.0},         {" +2.5x", 2.5},   {".5", 0.5},      {"-.25", -0.25},  {"5.", 5.0},
      {".", 0.0},        {"1e", 1.0},       {"1e+", 1.0},     {"2E-2", 0.02},   {"0x10", 0.0},
      {"inf", 0.0},      {"nan", 0.0},      {"1e-400", 0.0},  {"3456789.123", 3456789.123},
      {"0.1", 0.1},      {"1.5d3", 1.5},    {"1e3.5", 1000.0},
  };
  for (const auto& k : table) EXPECT_EQ(read_real(k.text), k.value) << '"' << k.text << '"';
}

// Unlike read_integer, an overflowing real goes to infinity rather than to the largest value.
TEST(ReadReal, OutOfRangeGoesToInfinity) {
  EXPECT_EQ(read_real("1e400"), INFINITY);
  EXPECT_EQ(read_real("-1e400"), -INFINITY);
}

}  // namespace
