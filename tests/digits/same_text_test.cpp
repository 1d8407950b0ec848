#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "digits/cell_rows.h"
#include "digits/real_form.h"
#include "digits/same_text.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

std::string real_form(double v) {
  char buffer[real_form_capacity];
  return std::string(buffer, format_real(v, buffer));
}

// The cell's text as the writer makes it.
std::string cell_text(double v, const cell_transform& t) {
  double row[2] = {0.0, v};
  std::string text;
  transform_and_format_cells(row, 1, 1, t, text);
  return text;
}

double step(double x, int n) {
  for (; n > 0; --n) x = std::nextafter(x, inf);
  for (; n < 0; ++n) x = std::nextafter(x, -inf);
  return x;
}

double decimal(const std::string& text) {
  double v = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// The truth, double by double (intervals of at most a few hundred doubles).
template <class text_of>
bool every_double_has_one_text(double lo, double hi, text_of text) {
  const std::string first = text(lo);
  for (double x = lo;; x = std::nextafter(x, inf)) {
    if (text(x) != first) return false;
    if (x == hi) return true;
  }
}

TEST(SameRealForm, DecidesTheCasesThatMatter) {
  const double tie = decimal("1.23456785");  // between 1.2345678 and 1.2345679
  const struct {
    double lo;
    double hi;
    bool same;
  } table[] = {
      {1.5, step(1.5, 10), true},
      {tie, tie, true},
      {step(tie, -5), step(tie, 5), false},
      {-2.5000000001, -2.5, true},
      {1.2345678100000001e20, 1.23456782e20, true},          // exponential form
      {9.9999999, 10.0000001, false},                         // across a decade, texts differ
      {9.99999996, 10.0000001, true},                         // both "10"
      {0.99999999999, 1.00000000001, true},                   // below the decade edge, still "1"
      {0.99999996, 1.0000000004, false},                      // the grid below 1 is ten times finer
      {step(1e-5, -3), step(1e-5, 3), true},                  // "1e-005" on both sides
      {0.0, 0.0, true},
      {-0.0, -0.0, true},
      {-0.0, 0.0, false},                                     // "-0" and "0"
      {-1e-300, 1e-300, false},
      {0.0, 4.9406564584124654e-324, false},
      {1.7976931348623157e308, inf, false},
      {inf, inf, true},
      {-inf, -inf, true},
      {1e-322, step(1e-322, 1), false},                       // the smallest subnormals differ in every step
      {1e-310, step(1e-310, 3), true},                        // larger ones do not
      {1.0000000000000002e-200, 1.0000000000000004e-200, true},
  };
  for (const auto& c : table) {
    EXPECT_EQ(same_real_form_between(c.lo, c.hi), c.same) << real_form(c.lo) << " .. " << real_form(c.hi);
  }
}

TEST(SameRealForm, NeverCertifiesAnIntervalWithTwoTextsNearRoundingBoundariesAndDecadeEdges) {
  std::mt19937_64 random(20240613);
  std::uniform_int_distribution<int> exponent(-310, 310);
  std::uniform_int_distribution<long long> digits(10000000, 99999999);
  std::uniform_int_distribution<int> offset(-40, 40);
  std::uniform_int_distribution<int> width(0, 80);
  int certified = 0;
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    const int e = exponent(random);
    // A rounding boundary (n + 0.5) 10^(e-7), or a decade edge 10^e.
    const std::string point = i % 4 == 0 ? "1e" + std::to_string(e)
                                         : std::to_string(digits(random)) + "5e" + std::to_string(e - 8);
    double lo = step(decimal(point), offset(random));
    if (i % 2 == 1) lo = -lo;
    const double hi = step(lo, width(random));
    if (!std::isfinite(lo) || !std::isfinite(hi)) continue;
    const bool claim = same_real_form_between(lo, hi);
    if (claim) {
      ++certified;
      ASSERT_TRUE(every_double_has_one_text(lo, hi, real_form)) << point << ": " << real_form(lo) << " .. "
                                                                << real_form(hi);
    } else {
      ++refused;
    }
  }
  // Both answers occur: the sweep reaches the boundaries and certifies away from them.
  EXPECT_GT(certified, 2000);
  EXPECT_GT(refused, 2000);
}

TEST(SameCellText, AppliesTheWritersTransformToBothEnds) {
  const struct {
    double lo;
    double hi;
    cell_transform t;
    bool same;
  } table[] = {
      {0.5, 0.5 + 1e-12, {-1.0, 1e6, 0}, true},        // sd < 0 with a large mean: "999999.5"
      {0.25, 0.75, {-1.0, 1e6, 0}, false},
      {-1e-20, 1e-20, {1.0, 5.0, 0}, false},           // touches zero: never certified
      {0.0, 1e-20, {1.0, 5.0, 0}, false},
      {1.0, 2.0, {0.0, 3.0, 0}, true},                 // sd 0: every cell is the mean
      {1.0, 2.0, {0.0, -0.0, 0}, true},                // -0 + +0 = +0: "0" throughout
      {-2.0, -1.0, {0.0, -0.0, 0}, true},              // -0 + -0 = -0: "-0" throughout
      {0.30103, 0.30103 + 1e-13, {1.0, 0.0, 1}, true}, // 10^v near 2
      {1.0, 1.0 + 1e-9, {1.0, 400.0, 1}, false},       // 10^401 is infinite: left to the direct sum
      {2.0, 2.0, {1.0, -400.0, 1}, false},             // underflows to 0: not proven
  };
  for (const auto& c : table) {
    EXPECT_EQ(same_cell_text_between(c.lo, c.hi, c.t), c.same)
        << c.lo << " .. " << c.hi << " sd " << c.t.stand_dev << " mean " << c.t.average << " cm_log " << c.t.cm_log;
  }
}

TEST(SameCellText, NeverCertifiesTwoTextsUnderAnyTransform) {
  std::mt19937_64 random(77);
  const cell_transform transforms[] = {{1.0, 0.0, 0},  {-1.0, 0.0, 0},   {0.3, 5.0, 0},  {-2.5, -2.0, 0},
                                       {-1.0, 1e6, 0}, {1e-3, 1e-9, 0}, {1.0, 0.0, 1},  {-0.7, 2.0, 1},
                                       {3.0, -5.0, 1}};
  std::uniform_int_distribution<long long> digits(10000000, 99999999);
  std::uniform_int_distribution<int> exponent(-6, 6);
  std::uniform_int_distribution<int> offset(-60, 60);
  std::uniform_int_distribution<int> width(0, 120);
  int certified = 0;
  int refused = 0;
  for (const cell_transform& t : transforms) {
    for (int i = 0; i < 3000; ++i) {
      // A final value on a rounding boundary, mapped back to the synthesis value.
      double x = decimal(std::to_string(digits(random)) + "5e" + std::to_string(exponent(random) - 8));
      if (i % 2 == 1) x = -x;
      if (t.cm_log == 1) x = std::log10(std::fabs(x));
      const double lo = step((x - t.average) / t.stand_dev, offset(random));
      const double hi = step(lo, width(random));
      if (same_cell_text_between(lo, hi, t)) {
        ++certified;
        ASSERT_TRUE(every_double_has_one_text(lo, hi, [&](double v) { return cell_text(v, t); }))
            << lo << " .. " << hi << " sd " << t.stand_dev << " mean " << t.average << " cm_log " << t.cm_log;
      } else {
        ++refused;
      }
    }
  }
  EXPECT_GT(certified, 2000);
  EXPECT_GT(refused, 2000);
}

}  // namespace
