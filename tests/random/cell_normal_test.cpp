#include "random/cell_normal.h"

#include <gtest/gtest.h>

#include <Random123/philox.h>

#include <cmath>
#include <cstdint>

namespace {

// The pair from its definition, with the library's 2 pi v in one piece.
normal_pair by_definition(int32_t seed, int32_t row, int32_t pair) {
  using philox = r123::Philox4x32_R<10>;
  const philox::ctr_type counter = {{static_cast<uint32_t>(pair - 1), static_cast<uint32_t>(row - 1), 0u, 0u}};
  const philox::key_type key = {{static_cast<uint32_t>(seed), 0x6E756767u}};
  const philox::ctr_type w = philox()(counter, key);
  const uint64_t a = static_cast<uint64_t>(w[0]) | static_cast<uint64_t>(w[1]) << 32;
  const uint64_t b = static_cast<uint64_t>(w[2]) | static_cast<uint64_t>(w[3]) << 32;
  const double u = static_cast<double>((a >> 11) + 1) * 0x1p-53;
  const double v = static_cast<double>(b >> 11) * 0x1p-53;
  const double r = std::sqrt(-2.0 * std::log(u));
  return {r * std::cos(2.0 * M_PI * v), r * std::sin(2.0 * M_PI * v)};
}

// The octant reduction gives the Box-Muller pair (to rounding), each
// column its half of its pair, and the cells depend on the seed, the row
// and the column only.
TEST(CellNormal, IsTheBoxMullerPairOfTheCellsCounter) {
  for (int32_t seed : {-1, -77, 0, 2147483647}) {
    for (int32_t row = 1; row <= 40; ++row) {
      for (int32_t pair = 1; pair <= 40; ++pair) {
        const normal_pair z = cell_normal_pair(seed, row, pair);
        const normal_pair d = by_definition(seed, row, pair);
        EXPECT_NEAR(z.first, d.first, 4e-15);
        EXPECT_NEAR(z.second, d.second, 4e-15);
        EXPECT_EQ(cell_normal(seed, row, 2 * pair - 1), z.first);
        EXPECT_EQ(cell_normal(seed, row, 2 * pair), z.second);
      }
    }
  }
  EXPECT_NE(cell_normal(-5, 1, 1), cell_normal(-6, 1, 1));
  EXPECT_NE(cell_normal(-5, 1, 3), cell_normal(-5, 2, 1));
}

// Moments and neighbour correlations of 10^6 cells, each within 5
// standard errors of a standard normal's.
TEST(CellNormal, CellsAreIndependentStandardNormals) {
  constexpr int rows = 1000;
  constexpr int cols = 1000;
  double s1 = 0, s2 = 0, s3 = 0, s4 = 0, east = 0, south = 0, far = 0;
  double previous_row[cols + 1] = {};
  for (int r = 1; r <= rows; ++r) {
    double west = 0.0;
    double two_west = 0.0;
    for (int c = 1; c <= cols; ++c) {
      const double z = cell_normal(-3, r, c);
      s1 += z;
      s2 += z * z;
      s3 += z * z * z;
      s4 += z * z * z * z;
      if (c > 1) east += z * west;
      if (c > 2) far += z * two_west;
      if (r > 1) south += z * previous_row[c];
      previous_row[c] = z;
      two_west = west;
      west = z;
    }
  }
  const double n = static_cast<double>(rows) * cols;
  EXPECT_LT(std::fabs(s1 / n), 5 * std::sqrt(1 / n));
  EXPECT_LT(std::fabs(s2 / n - 1), 5 * std::sqrt(2 / n));
  EXPECT_LT(std::fabs(s3 / n), 5 * std::sqrt(15 / n));
  EXPECT_LT(std::fabs(s4 / n - 3), 5 * std::sqrt(96 / n));
  EXPECT_LT(std::fabs(east / n), 5 * std::sqrt(1 / n));  // within a pair and across pairs
  EXPECT_LT(std::fabs(far / n), 5 * std::sqrt(1 / n));
  EXPECT_LT(std::fabs(south / n), 5 * std::sqrt(1 / n));
}

}  // namespace
