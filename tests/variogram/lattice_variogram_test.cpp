#include "variogram/lattice_variogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "variogram/lag_map.h"

namespace {

struct lattice_points {
  point_lattice lattice;
  std::vector<double> x, y, value;
};

// Points at the nodes of a lattice dx x dy (dy below 0: rows run south,
// as a raster's), some nodes empty and some holding two points.
lattice_points scattered_on_nodes(int64_t columns, int64_t rows, double dx, double dy, double x0, double y0,
                                  unsigned seed) {
  lattice_points p;
  p.lattice.dx = dx;
  p.lattice.dy = dy;
  p.lattice.columns = columns;
  p.lattice.rows = rows;
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < columns; ++c) {
      const double u = uniform(random);
      const int copies = u < 0.3 ? 0 : u < 0.9 ? 1 : 2;
      for (int k = 0; k < copies; ++k) {
        p.lattice.column.push_back(static_cast<int32_t>(c));
        p.lattice.row.push_back(static_cast<int32_t>(r));
        p.x.push_back(x0 + static_cast<double>(c) * dx);
        p.y.push_back(y0 + static_cast<double>(r) * dy);
        // A large mean: the map's sums of squares must not lose the
        // differences' digits.
        p.value.push_back(1000.0 + std::sin(0.3 * static_cast<double>(c)) + uniform(random));
      }
    }
  }
  return p;
}

TEST(LatticeVariogram, EqualsTheExactCountForPointsAtNodes) {
  // Whole-number spacings: every lag's distance is the same whether taken
  // on the lattice or from the coordinates, edges (lags of 5 and 10) included.
  const struct {
    double dx, dy, x0, y0, cutoff, width;
  } cases[] = {{1.0, -1.0, 0.5, 40.5, 12.0, 1.0}, {2.0, 2.0, 500000.0, 5000000.0, 30.0, 5.0}, {1.0, -3.0, 7.0, 9.0, 20.0, 2.5}};
  for (const auto& k : cases) {
    const lattice_points p = scattered_on_nodes(37, 23, k.dx, k.dy, k.x0, k.y0, 7);
    const lag_classes classes{k.cutoff, k.width};
    const std::vector<variogram_class> exact = exact_variogram(p.x, p.y, p.value, classes, 1);
    std::vector<variogram_class> mapped;
    ASSERT_TRUE(lattice_variogram(p.lattice, p.x, p.y, p.value, classes, 2, mapped, nullptr));
    ASSERT_EQ(mapped.size(), exact.size());
    for (std::size_t c = 0; c < exact.size(); ++c) {
      EXPECT_EQ(mapped[c].pairs, exact[c].pairs) << "class " << c;
      EXPECT_NEAR(mapped[c].lag, exact[c].lag, 1e-12 * exact[c].lag) << "class " << c;
      EXPECT_NEAR(mapped[c].gamma, exact[c].gamma, 1e-10 * exact[c].gamma) << "class " << c;
    }
  }
}

TEST(LatticeVariogram, SameBitsOnAnyThreadCount) {
  const lattice_points p = scattered_on_nodes(150, 90, 1.0, 1.0, 0.0, 0.0, 3);
  const lag_classes classes{40.0, 4.0};
  std::vector<variogram_class> one, three;
  lag_cells cells_one = empty_lag_cells(40.0, 2.0), cells_three = empty_lag_cells(40.0, 2.0);
  ASSERT_TRUE(lattice_variogram(p.lattice, p.x, p.y, p.value, classes, 1, one, &cells_one));
  ASSERT_TRUE(lattice_variogram(p.lattice, p.x, p.y, p.value, classes, 3, three, &cells_three));
  ASSERT_EQ(one.size(), three.size());
  EXPECT_EQ(std::memcmp(one.data(), three.data(), one.size() * sizeof(variogram_class)), 0);
  EXPECT_EQ(cells_one.squared_difference, cells_three.squared_difference);
}

TEST(LatticeVariogram, SnappedPointsKeepEveryPairWithinTheLagError) {
  // Scattered points, some at one place: every pair is counted, each at a
  // lag within the stated error of its distance.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> uniform(0.0, 100.0);
  std::vector<double> x, y, v;
  for (int k = 0; k < 3000; ++k) {
    x.push_back(4.0e6 + uniform(random));
    y.push_back(5.0e6 + uniform(random));
    v.push_back(uniform(random));
  }
  for (int k = 0; k < 50; ++k) {  // duplicates of earlier points
    x.push_back(x[static_cast<std::size_t>(k)]);
    y.push_back(y[static_cast<std::size_t>(k)]);
    v.push_back(uniform(random));
  }
  const lag_classes classes{200.0, 200.0};  // one class holding every pair
  const point_lattice lattice = snapped_lattice(x, y, classes.cutoff, 1.0);
  ASSERT_GT(lattice.columns, 0);
  EXPECT_GT(lattice.lag_error, 0.0);
  EXPECT_LT(lattice.lag_error, 0.25);
  std::vector<variogram_class> mapped;
  ASSERT_TRUE(lattice_variogram(lattice, x, y, v, classes, 2, mapped, nullptr));
  const std::vector<variogram_class> exact = exact_variogram(x, y, v, classes, 1);
  const auto n = static_cast<int64_t>(x.size());
  EXPECT_EQ(mapped[0].pairs, n * (n - 1) / 2);
  EXPECT_EQ(exact[0].pairs, n * (n - 1) / 2);
  EXPECT_NEAR(mapped[0].gamma, exact[0].gamma, 1e-10 * exact[0].gamma);
  EXPECT_NEAR(mapped[0].lag, exact[0].lag, lattice.lag_error);
}

}  // namespace
