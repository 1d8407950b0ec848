/*
 * Tests the exact variogram in three ways: how distances fall into lag classes, agreement with a
 * count over every pair, and bit-for-bit agreement with a bucketed reference count for every
 * thread count and every pair-run variant the processor has. The reference fixes an order of
 * additions: points are grouped by bucket, and sums are kept per block of 512 points and added in
 * block order. Equal bits are required whatever the threads or variant. The point sets are built
 * to reach the corners of the bucketing and of the class search.
 */
#include "variogram/exact_variogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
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
  // A distance on an edge goes to the class below, so class k holds (k × width, (k + 1) × width],
  // and 0 falls in class 0. Thus 10 gives 0, the next double above 10 gives 1, and anything above
  // the cutoff gives -1.
  for (const auto& c : table) EXPECT_EQ(lag_class_of(c.d, classes), c.expected) << c.d;
  // 0.3 / 0.1 rounds above 3: still three classes, and 0.3 in the third.
  const lag_classes decimal{0.3, 0.1};
  EXPECT_EQ(lag_class_count(decimal), 3);
  // Dividing would give 0.3 / 0.1 = 3.0000000000000004, which is class 3, yet 0.3 must stay in
  // class 2.
  EXPECT_EQ(lag_class_of(0.3, decimal), 2);
  EXPECT_EQ(lag_class_of(0.2, decimal), 1);
  // A cutoff that is not a whole number of widths cuts the last class short.
  EXPECT_EQ(lag_class_count({25.0, 10.0}), 3);
  // Without words: 0.33333 of the bounding box's diagonal, 15 classes.
  const double x[] = {3456000.0, 3459000.0, 3457000.0};
  const double y[] = {5678000.0, 5679000.0, 5682000.0};
  // The box is 3000 by 4000 units, so its diagonal is 5000.
  const lag_classes chosen = default_lag_classes(x, y, 3);
  EXPECT_DOUBLE_EQ(chosen.cutoff, 5000.0 * 0.33333);
  EXPECT_DOUBLE_EQ(chosen.width, 5000.0 * 0.33333 / 15.0);
}

// Every pair, one by one, in the same arithmetic.
std::vector<variogram_class> all_pairs(const std::vector<double>& x, const std::vector<double>& y,
                                       const std::vector<double>& v, const lag_classes& classes) {
  std::vector<variogram_class> result(static_cast<std::size_t>(lag_class_count(classes)));
  std::vector<double> distance(result.size()), squares(result.size());
  // Each unordered pair is visited once, with j above i. Classes with no pairs keep their default
  // fields.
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
  // Each of the first five points gets a twin at its place with a value one higher, and a partner
  // one width east with its value negated.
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
  // A cutoff of 400 with a width of 25 makes 16 classes.
  ASSERT_EQ(one.size(), 16u);
  for (std::size_t c = 0; c < one.size(); ++c) {
    EXPECT_EQ(one[c].pairs, expected[c].pairs) << c;
    // The brute-force sums add in another order, so only a relative 1e-12 is asked of them, while
    // one and three threads must agree exactly.
    EXPECT_NEAR(one[c].lag, expected[c].lag, 1e-12 * expected[c].lag) << c;
    EXPECT_NEAR(one[c].gamma, expected[c].gamma, 1e-12 * expected[c].gamma) << c;
    EXPECT_EQ(one[c].lag, three[c].lag) << c;  // the same bits
    EXPECT_EQ(one[c].gamma, three[c].gamma) << c;
  }
  EXPECT_GT(one[0].pairs, 5);  // the places held twice count, at distance 0
}

// The count as it was first written: one pair at a time through the
// buckets, each adding to its class. The order of the additions decides the
// bits, so the count must give exactly these, however it finds its pairs.
std::vector<variogram_class> reference_exact_variogram(const std::vector<double>& x, const std::vector<double>& y,
                                                       const std::vector<double>& value, const lag_classes& classes) {
  const int32_t class_count = lag_class_count(classes);
  std::vector<variogram_class> result(static_cast<std::size_t>(class_count));
  const auto n = static_cast<int64_t>(x.size());
  if (n < 2) return result;
  const auto [x_min, x_max] = std::minmax_element(x.begin(), x.end());
  const auto [y_min, y_max] = std::minmax_element(y.begin(), y.end());
  double side = classes.cutoff;
  const double span_x = *x_max - *x_min;
  const double span_y = *y_max - *y_min;
  // Starting at the cutoff, the bucket side doubles until the grid has at most 4n + 16 buckets.
  // For the clusters set (4000 points, cutoff 60, spans near 975000 by 670000) it doubles seven
  // times to 7680, about 128 by 88 buckets.
  const double most_buckets = 4.0 * static_cast<double>(n) + 16.0;
  while ((span_x / side + 1.0) * (span_y / side + 1.0) > most_buckets) side *= 2.0;
  const int64_t columns = static_cast<int64_t>(span_x / side) + 1;
  const int64_t rows = static_cast<int64_t>(span_y / side) + 1;
  std::vector<int64_t> column_of(n), row_of(n), start(rows * columns + 1, 0);
  for (int64_t i = 0; i < n; ++i) {
    column_of[i] = std::min(columns - 1, static_cast<int64_t>((x[i] - *x_min) / side));
    row_of[i] = std::min(rows - 1, static_cast<int64_t>((y[i] - *y_min) / side));
    // Counting each bucket one slot ahead and then taking the prefix sum leaves start[b] as bucket
    // b's first position in member and start[b + 1] as its end.
    ++start[row_of[i] * columns + column_of[i] + 1];
  }
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  std::vector<int64_t> member(n);
  std::vector<int64_t> next(start.begin(), start.end() - 1);
  // Points enter in increasing index, so each bucket lists its members in index order, and that
  // fixes the order of the additions.
  for (int64_t i = 0; i < n; ++i) member[next[row_of[i] * columns + column_of[i]]++] = i;
  struct sums {
    int64_t pairs = 0;
    double distance = 0.0;
    double squares = 0.0;
  };
  // Each block of 512 points sums into its own row of classes. Blocks can therefore be counted
  // apart and joined later in block order.
  const int64_t block_size = 512;
  const int64_t block_count = (n + block_size - 1) / block_size;
  std::vector<sums> block_sums(static_cast<std::size_t>(block_count * class_count));
  for (int64_t block = 0; block < block_count; ++block) {
    sums* own = block_sums.data() + block * class_count;
    for (int64_t i = block * block_size; i < std::min(n, (block + 1) * block_size); ++i) {
      // The side is never below the cutoff, so every pair within the cutoff lies in the same or an
      // adjacent bucket, and a 3 × 3 neighbourhood finds them all.
      const int64_t column_lo = std::max<int64_t>(0, column_of[i] - 1);
      const int64_t column_hi = std::min(columns - 1, column_of[i] + 1);
      for (int64_t r = std::max<int64_t>(0, row_of[i] - 1); r <= std::min(rows - 1, row_of[i] + 1); ++r) {
        // Buckets of one row are stored side by side, so columns column_lo to column_hi form a
        // single range of member.
        for (int64_t k = start[r * columns + column_lo]; k < start[r * columns + column_hi + 1]; ++k) {
          const int64_t j = member[k];
          // Skipping j ≤ i counts each pair once, from its lower index, and leaves out the point
          // itself.
          if (j <= i) continue;
          const double dx = x[i] - x[j];
          const double dy = y[i] - y[j];
          const double d = std::sqrt(dx * dx + dy * dy);
          const int32_t c = lag_class_of(d, classes);
          if (c < 0) continue;
          const double dz = value[i] - value[j];
          ++own[c].pairs;
          own[c].distance += d;
          own[c].squares += dz * dz;
        }
      }
    }
  }
  for (int32_t c = 0; c < class_count; ++c) {
    sums total;
    // For every class the blocks are added in index order, which is the order the bits depend on.
    for (int64_t block = 0; block < block_count; ++block) {
      const sums& s = block_sums[block * class_count + c];
      total.pairs += s.pairs;
      total.distance += s.distance;
      total.squares += s.squares;
    }
    if (total.pairs == 0) continue;
    result[c].pairs = total.pairs;
    result[c].lag = total.distance / static_cast<double>(total.pairs);
    result[c].gamma = total.squares / (2.0 * static_cast<double>(total.pairs));
  }
  return result;
}

struct point_set {
  std::string name;
  std::vector<double> x, y, v;
  // Each set replaces these zero classes with its own.
  lag_classes classes{0.0, 0.0};
};

void add_point(point_set& s, double x, double y, double v) {
  s.x.push_back(x);
  s.y.push_back(y);
  s.v.push_back(v);
}

// Data that reach the count's corners: long runs of pairs in few buckets,
// distances exactly on class edges, one place held many times, coordinates
// of 5e6, buckets widened for a cutoff small against the spread, classes
// too many to list, a cutoff beyond the data.
std::vector<point_set> bit_identity_sets() {
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<point_set> sets;
  point_set uniform;
  uniform.name = "uniform at UTM coordinates";
  for (int i = 0; i < 5000; ++i) {
    add_point(uniform, 500000.0 + 3000.0 * unit(random), 5000000.0 + 3000.0 * unit(random), unit(random));
  }
  uniform.classes = default_lag_classes(uniform.x.data(), uniform.y.data(), uniform.x.size());
  sets.push_back(uniform);

  point_set one_place;
  one_place.name = "one place held many times";
  for (int i = 0; i < 3000; ++i) {
    // Every seventh point, 429 in all, lands on one place, giving 91806 pairs at distance 0.
    if (i % 7 == 3) {
      add_point(one_place, 1200.0, 800.0, unit(random));
    } else {
      add_point(one_place, 2000.0 * unit(random), 2000.0 * unit(random), unit(random) - 0.5);
    }
  }
  one_place.classes = default_lag_classes(one_place.x.data(), one_place.y.data(), one_place.x.size());
  sets.push_back(one_place);

  // Whole-numbered differences: 10, 20, 50 (30 and 40 across) ... are
  // class edges exactly.
  point_set lattice;
  lattice.name = "lattice with distances on class edges";
  for (int row = 0; row < 60; ++row) {
    for (int column = 0; column < 70; ++column) {
      add_point(lattice, 3456000.0 + 10.0 * column, 5678000.0 + 10.0 * row, std::sin(0.3 * column) + 0.01 * row);
    }
  }
  lattice.classes = {150.0, 10.0};
  sets.push_back(lattice);

  // Decimal steps: the edges k * 0.1 and the differences round apart.
  point_set decimal;
  decimal.name = "lattice of decimal steps";
  for (int row = 0; row < 50; ++row) {
    for (int column = 0; column < 50; ++column) add_point(decimal, 0.1 * column, 0.1 * row, unit(random));
  }
  decimal.classes = {1.5, 0.1};
  sets.push_back(decimal);

  point_set clusters;
  clusters.name = "clusters far apart against the cutoff";
  for (int i = 0; i < 4000; ++i) {
    // 40 and 23 share no factor, so i % 40 and i % 23 repeat together only every 920 points. That
    // gives 920 cluster centres with four or five points each, every cluster inside a 90-unit
    // square.
    const double cx = 1e6 * static_cast<double>(i % 40) / 40.0;
    const double cy = 7e5 * static_cast<double>(i % 23) / 23.0;
    add_point(clusters, cx + 90.0 * unit(random), 5e6 + cy + 90.0 * unit(random), unit(random));
  }
  clusters.classes = {60.0, 4.0};
  sets.push_back(clusters);

  point_set narrow;
  narrow.name = "many narrow classes";
  for (int i = 0; i < 3000; ++i) add_point(narrow, 900.0 * unit(random), 700.0 * unit(random), unit(random));
  // 500 / 0.37 is about 1351.4, so there are 1352 classes and the last one is short.
  narrow.classes = {500.0, 0.37};
  sets.push_back(narrow);

  // A width whose inverse overflows: the classes cannot be guessed from
  // d / width, and the pairs at one place must still be in the first.
  point_set subnormal;
  subnormal.name = "width below the normal numbers";
  // The 67 points at x = 1 make 2211 pairs at distance 0. Every other distance is at least 1, far
  // beyond the cutoff of 15 × 2^-1040.
  for (int i = 0; i < 200; ++i) add_point(subnormal, i % 3 == 0 ? 1.0 : 1.0 + i, 2.0, unit(random));
  subnormal.classes = {15.0 * 0x1p-1040, 0x1p-1040};
  sets.push_back(subnormal);

  point_set wide;
  wide.name = "cutoff beyond the data";
  for (int i = 0; i < 1500; ++i) add_point(wide, 100.0 * unit(random), 100.0 * unit(random), unit(random));
  // The data span at most about 141 units, under the first edge at 700, so all 1124250 pairs fall
  // in class 0 of the 15.
  wide.classes = {1e4, 700.0};
  sets.push_back(wide);
  return sets;
}

bool same_bits(const variogram_class& a, const variogram_class& b) {
  // memcmp compares the stored bits, so 0.0 and -0.0 differ here although == would call them
  // equal.
  return a.pairs == b.pairs && std::memcmp(&a.lag, &b.lag, sizeof a.lag) == 0 &&
         std::memcmp(&a.gamma, &b.gamma, sizeof a.gamma) == 0;
}

// The pair run's variants this processor has.
std::vector<std::pair<std::string, pair_run_function>> pair_run_variants() {
  // The baseline run is always listed. The vector runs are added only where the processor reports
  // their instruction set.
  std::vector<std::pair<std::string, pair_run_function>> variants = {{"baseline", pair_run_baseline()}};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) variants.emplace_back("avx2", pair_run_avx2());
  if (__builtin_cpu_supports("avx512f")) variants.emplace_back("avx512", pair_run_avx512());
#endif
  return variants;
}

TEST(ExactVariogram, SameBitsAsThePairByPairCountOnAnyThreadCountAndVariant) {
  for (const point_set& s : bit_identity_sets()) {
    const std::vector<variogram_class> expected = reference_exact_variogram(s.x, s.y, s.v, s.classes);
    int64_t pairs = 0;
    for (const variogram_class& k : expected) pairs += k.pairs;
    // Each set must place more than 1000 pairs in its classes for the comparison below to count.
    EXPECT_GT(pairs, 1000) << s.name;
    for (const auto& [variant, run] : pair_run_variants()) {
      for (const int threads : {1, 2, 3, 7}) {
        const std::vector<variogram_class> result = exact_variogram(s.x, s.y, s.v, s.classes, threads, run);
        ASSERT_EQ(result.size(), expected.size()) << s.name;
        for (std::size_t c = 0; c < result.size(); ++c) {
          EXPECT_TRUE(same_bits(result[c], expected[c]))
              << s.name << ", " << variant << ", " << threads << " threads, class " << c << ": " << result[c].pairs
              << " pairs, lag " << result[c].lag << ", gamma " << result[c].gamma << "; expected "
              << expected[c].pairs << ", " << expected[c].lag << ", " << expected[c].gamma;
        }
      }
    }
    // The best variant, as the program runs it.
    const std::vector<variogram_class> best = exact_variogram(s.x, s.y, s.v, s.classes, 2);
    for (std::size_t c = 0; c < best.size(); ++c) EXPECT_TRUE(same_bits(best[c], expected[c])) << s.name << c;
  }
}

TEST(ExactVariogram, SmallCutoffOverWideDataAndTooFewPoints) {
  // Data far apart against the cutoff: the buckets widen, no pair is lost.
  std::vector<double> x = {0.0, 1.0, 1e6, 1e6 + 0.5, 2e6};
  std::vector<double> y = {0.0, 0.0, 0.0, 0.0, 3e6};
  std::vector<double> v = {1.0, 2.0, 5.0, 8.0, 0.0};
  // Two pairs fall within the cutoff: (0,0)-(1,0) at distance 1, on the edge, and the two points
  // near 1e6 at distance 0.5, both in class 0. That gives a lag of (1 + 0.5) / 2 = 0.75 and a
  // gamma of (1² + 3²) / (2 × 2) = 2.5. Every other pair is beyond the cutoff of 2.
  const std::vector<variogram_class> result = exact_variogram(x, y, v, {2.0, 1.0}, 2);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].pairs, 2);
  EXPECT_DOUBLE_EQ(result[0].lag, 0.75);
  EXPECT_DOUBLE_EQ(result[0].gamma, (1.0 + 9.0) / 4.0);
  EXPECT_EQ(result[1].pairs, 0);
  // A single point has no pair, so every class stays empty.
  EXPECT_EQ(exact_variogram({1.0}, {1.0}, {1.0}, {2.0, 1.0}, 1)[0].pairs, 0);
}

}  // namespace
