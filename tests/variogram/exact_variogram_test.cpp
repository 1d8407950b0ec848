#include "variogram/exact_variogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(LagClasses, EdgesBelongToTheClassBelow) {
  const lag_classes classes{30.0, 10.0};
  EXPECT_EQ(lag_class_count(classes), 3);
  const struct {
    double d;
    int32_t expected;
  } table[] = {{0.0, 0}, {10.0, 0}, {std::nextafter(10.0, 11.0), 1}, {20.0, 1}, {25.0, 2}, {30.0, 2},
               {std::nextafter(30.0, 31.0), -1}};
  for (const auto& c : table) EXPECT_EQ(lag_class_of(c.d, classes), c.expected) << c.d;
  // 0.3 / 0.1 rounds above 3: still three classes, and 0.3 in the third.
  const lag_classes decimal{0.3, 0.1};
  EXPECT_EQ(lag_class_count(decimal), 3);
  EXPECT_EQ(lag_class_of(0.3, decimal), 2);
  EXPECT_EQ(lag_class_of(0.2, decimal), 1);
  // A cutoff that is not a whole number of widths cuts the last class short.
  EXPECT_EQ(lag_class_count({25.0, 10.0}), 3);
  // Without words: 0.33333 of the bounding box's diagonal, 15 classes.
  const double x[] = {3456000.0, 3459000.0, 3457000.0};
  const double y[] = {5678000.0, 5679000.0, 5682000.0};
  const lag_classes chosen = default_lag_classes(x, y, 3);
  EXPECT_DOUBLE_EQ(chosen.cutoff, 5000.0 * 0.33333);
  EXPECT_DOUBLE_EQ(chosen.width, 5000.0 * 0.33333 / 15.0);
}

// Every pair, one by one, in the same arithmetic.
std::vector<variogram_class> all_pairs(const std::vector<double>& x, const std::vector<double>& y,
                                       const std::vector<double>& v, const lag_classes& classes) {
  std::vector<variogram_class> result(static_cast<std::size_t>(lag_class_count(classes)));
  std::vector<double> distance(result.size()), squares(result.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = i + 1; j < x.size(); ++j) {
      const double dx = x[i] - x[j];
      const double dy = y[i] - y[j];
      const double d = std::sqrt(dx * dx + dy * dy);
      const int32_t c = lag_class_of(d, classes);
      if (c < 0) continue;
      ++result[c].pairs;
      distance[c] += d;
      squares[c] += (v[i] - v[j]) * (v[i] - v[j]);
    }
  }
  for (std::size_t c = 0; c < result.size(); ++c) {
    if (result[c].pairs == 0) continue;
    result[c].lag = distance[c] / static_cast<double>(result[c].pairs);
    result[c].gamma = squares[c] / (2.0 * static_cast<double>(result[c].pairs));
  }
  return result;
}

TEST(ExactVariogram, EqualsEveryPairAtUtmCoordinatesOnAnyThreadCount) {
  // 3000 points over 2 km x 1 km at UTM coordinates, a few on one place
  // and a few exactly one width apart.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> along(0.0, 2000.0), across(0.0, 1000.0), noise(-1.0, 1.0);
  std::vector<double> x, y, v;
  for (int i = 0; i < 3000; ++i) {
    x.push_back(3456000.0 + along(random));
    y.push_back(5678000.0 + across(random));
    v.push_back(std::sin(x.back() / 300.0) + 0.3 * noise(random));
  }
  for (int i = 0; i < 5; ++i) {
    x.push_back(x[i]);
    y.push_back(y[i]);
    v.push_back(v[i] + 1.0);
    x.push_back(x[i] + 25.0);
    y.push_back(y[i]);
    v.push_back(-v[i]);
  }
  const lag_classes classes{400.0, 25.0};
  const std::vector<variogram_class> expected = all_pairs(x, y, v, classes);
  const std::vector<variogram_class> one = exact_variogram(x, y, v, classes, 1);
  const std::vector<variogram_class> three = exact_variogram(x, y, v, classes, 3);
  ASSERT_EQ(one.size(), 16u);
  for (std::size_t c = 0; c < one.size(); ++c) {
    EXPECT_EQ(one[c].pairs, expected[c].pairs) << c;
    EXPECT_NEAR(one[c].lag, expected[c].lag, 1e-12 * expected[c].lag) << c;
    EXPECT_NEAR(one[c].gamma, expected[c].gamma, 1e-12 * expected[c].gamma) << c;
    EXPECT_EQ(one[c].lag, three[c].lag) << c;  // the same bits
    EXPECT_EQ(one[c].gamma, three[c].gamma) << c;
  }
  EXPECT_GT(one[0].pairs, 5);  // the places held twice count, at distance 0
}

TEST(ExactVariogram, SmallCutoffOverWideDataAndTooFewPoints) {
  // Data far apart against the cutoff: the buckets widen, no pair is lost.
  std::vector<double> x = {0.0, 1.0, 1e6, 1e6 + 0.5, 2e6};
  std::vector<double> y = {0.0, 0.0, 0.0, 0.0, 3e6};
  std::vector<double> v = {1.0, 2.0, 5.0, 8.0, 0.0};
  const std::vector<variogram_class> result = exact_variogram(x, y, v, {2.0, 1.0}, 2);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].pairs, 2);
  EXPECT_DOUBLE_EQ(result[0].lag, 0.75);
  EXPECT_DOUBLE_EQ(result[0].gamma, (1.0 + 9.0) / 4.0);
  EXPECT_EQ(result[1].pairs, 0);
  EXPECT_EQ(exact_variogram({1.0}, {1.0}, {1.0}, {2.0, 1.0}, 1)[0].pairs, 0);
}

}  // namespace
