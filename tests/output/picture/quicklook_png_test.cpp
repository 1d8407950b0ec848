#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "output/picture/colour_map.h"
#include "output/picture/quicklook_png.h"

namespace {

bool same(rgb_colour a, rgb_colour b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

rgb_colour entry(int i) { return viridis_colours[static_cast<std::size_t>(i)]; }

// A grid addressed [row][column] from 1, like the grid matrix, made from
// rows given top (row 1) first.
struct test_grid {
  explicit test_grid(const std::vector<std::vector<double>>& given) {
    ncols = static_cast<int32_t>(given[0].size());
    nrows = static_cast<int32_t>(given.size());
    rows.emplace_back();  // row 0, never read
    for (const auto& row : given) {
      rows.push_back({0.0});  // column 0, never read
      rows.back().insert(rows.back().end(), row.begin(), row.end());
    }
    for (const auto& row : rows) pointers.push_back(row.data());
  }
  quicklook_picture picture(int32_t max_side = quicklook_max_side) const {
    return make_quicklook(pointers.data(), ncols, nrows, max_side);
  }
  std::vector<std::vector<double>> rows;
  std::vector<const double*> pointers;
  int32_t ncols;
  int32_t nrows;
};

rgb_colour pixel(const quicklook_picture& p, int x, int y) {
  const std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + x);
  return {p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
}

// CIE lightness L* of an sRGB colour.
double lightness(rgb_colour c) {
  const auto linear = [](uint8_t v) {
    const double u = v / 255.0;
    return u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
  };
  const double y = 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
  return y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : 24389.0 / 27 * y;
}

TEST(ColourMap, ViridisRisesSmoothlyFromDarkToLight) {
  EXPECT_TRUE(same(entry(0), {68, 1, 84}));
  EXPECT_TRUE(same(entry(colour_map_size - 1), {253, 231, 37}));
  // Neighbours differ by a few units and every fourth entry is clearly
  // lighter: a mistyped, swapped or reversed entry breaks one of the two.
  for (int i = 1; i < colour_map_size; ++i) {
    const rgb_colour a = entry(i - 1);
    const rgb_colour b = entry(i);
    EXPECT_LE(std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue), 6) << i;
    if (i % 4 == 0) {
      EXPECT_GT(lightness(b), lightness(entry(i - 4)) + 0.5) << i;
    }
  }
}

TEST(ColourMap, FractionsPickEqualBins) {
  const struct {
    double t;
    int index;
  } table[] = {
      {0.0, 0}, {0.5 / 256, 0}, {1.0 / 256, 1}, {0.5, 128}, {255.0 / 256, 255}, {1.0, 255},
      {-3.0, 0}, {7.0, 255}, {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& k : table) EXPECT_TRUE(same(colour_at(k.t), entry(k.index))) << k.t;
}

TEST(Quicklook, RowOneIsTheTopLineAndColumnOneTheLeft) {
  const test_grid grid({{0.0, 1.0}, {2.0, 3.0}, {4.0, 8.0}});
  const quicklook_picture p = grid.picture();
  ASSERT_EQ(p.width, 2);
  ASSERT_EQ(p.height, 3);
  EXPECT_EQ(p.block, 1);
  EXPECT_TRUE(same(pixel(p, 0, 0), entry(0)));     // smallest cell: first entry
  EXPECT_TRUE(same(pixel(p, 1, 0), entry(32)));    // 1/8 of the range
  EXPECT_TRUE(same(pixel(p, 0, 1), entry(64)));
  EXPECT_TRUE(same(pixel(p, 1, 2), entry(255)));   // largest cell: last entry
}

TEST(Quicklook, LongGridsAreAveragedInBlocksEdgeBlocksPartial) {
  // Five columns and a limit of two: blocks of 3 x 3 cells, the right-hand
  // ones two columns wide, the bottom ones one row high.
  const test_grid grid({{1, 1, 1, 5, 5}, {1, 1, 1, 5, 5}, {1, 1, 4, 5, 3}, {9, 9, 9, 9, 9}});
  const quicklook_picture p = grid.picture(2);
  ASSERT_EQ(p.block, 3);
  ASSERT_EQ(p.width, 2);
  ASSERT_EQ(p.height, 2);
  // Means 12/9, 28/6, 9 and 9 over the range 1..9.
  EXPECT_TRUE(same(pixel(p, 0, 0), colour_at((12.0 / 9 - 1) / 8)));
  EXPECT_TRUE(same(pixel(p, 1, 0), colour_at((28.0 / 6 - 1) / 8)));
  EXPECT_TRUE(same(pixel(p, 0, 1), entry(255)));
  EXPECT_TRUE(same(pixel(p, 1, 1), entry(255)));
}

TEST(Quicklook, BlockIsTheLeastFactorThatFits) {
  const struct {
    int32_t ncols;
    int32_t nrows;
    int32_t max_side;
    int32_t block;
    int32_t width;
    int32_t height;
  } table[] = {
      {4, 1, 4, 1, 4, 1}, {5, 1, 4, 2, 3, 1}, {8, 3, 4, 2, 4, 2}, {9, 3, 4, 3, 3, 1}, {1, 9, 4, 3, 1, 3},
  };
  for (const auto& k : table) {
    const test_grid grid(std::vector<std::vector<double>>(k.nrows, std::vector<double>(k.ncols, 1.0)));
    const quicklook_picture p = grid.picture(k.max_side);
    EXPECT_EQ(p.block, k.block) << k.ncols << " x " << k.nrows;
    EXPECT_EQ(p.width, k.width) << k.ncols << " x " << k.nrows;
    EXPECT_EQ(p.height, k.height) << k.ncols << " x " << k.nrows;
  }
}

TEST(Quicklook, NonFiniteCellsKeepTheirColourAndStayOutOfTheScale) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const test_grid grid({{2.0, inf, 4.0}, {-inf, 3.0, nan}});
  const quicklook_picture p = grid.picture();
  EXPECT_TRUE(same(pixel(p, 0, 0), entry(0)));
  EXPECT_TRUE(same(pixel(p, 1, 0), non_finite_colour));
  EXPECT_TRUE(same(pixel(p, 2, 0), entry(255)));
  EXPECT_TRUE(same(pixel(p, 0, 1), non_finite_colour));
  EXPECT_TRUE(same(pixel(p, 1, 1), entry(128)));
  EXPECT_TRUE(same(pixel(p, 2, 1), non_finite_colour));
  // In a block, one non-finite cell colours the whole pixel.
  const quicklook_picture blocks = grid.picture(1);
  ASSERT_EQ(blocks.width, 1);
  EXPECT_TRUE(same(pixel(blocks, 0, 0), non_finite_colour));
}

TEST(Quicklook, ExtremeAndConstantFields) {
  const double big = std::numeric_limits<double>::max();
  // A range wider than the largest double, and block sums near it.
  const quicklook_picture wide = test_grid({{-big, 0.0, big}}).picture();
  EXPECT_TRUE(same(pixel(wide, 0, 0), entry(0)));
  EXPECT_TRUE(same(pixel(wide, 1, 0), entry(128)));
  EXPECT_TRUE(same(pixel(wide, 2, 0), entry(255)));
  const quicklook_picture huge = test_grid({{big, big}, {big, big}, {1.0, 1.0}}).picture(2);
  EXPECT_TRUE(same(pixel(huge, 0, 0), entry(255)));
  EXPECT_TRUE(same(pixel(huge, 0, 1), entry(0)));
  const quicklook_picture flat = test_grid({{7.5, 7.5}, {7.5, 7.5}}).picture();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) EXPECT_TRUE(same(pixel(flat, x, y), entry(0)));
  }
  EXPECT_EQ(test_grid(std::vector<std::vector<double>>{{}}).picture().width, 0);
}

}  // namespace
