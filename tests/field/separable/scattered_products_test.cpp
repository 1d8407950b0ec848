#include "field/separable/scattered_products.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../synthesis_fixtures.h"

namespace {

// The NUFFT with its own bounds made useless, so that every cell goes to
// the second tier, the scattered products.
synthesis_options every_cell_to_products(const kernel_variant& k, const cell_transform& t, int threads) {
  synthesis_options o = nufft_options(k, t, threads, 1);
  o.bound_scale = 1e300;
  o.argument_bound_scale = 1e300;
  return o;
}

struct products_case {
  int32_t ncols;
  int32_t nrows;  // the mode count too: some not a whole number of sample periods
  double corr_x;
  double corr_y;
  cell_transform transform;
  int threads;
  covariance_model model;
};

// Fine and coarse texts, cm_log, short and long lengths, a model at an
// angle, and a grid with more cells than one list holds (160000 on one
// thread: the products run twice).
const products_case cases[] = {
    {150, 77, 0.05, 0.05, {1.0, 0.0, 0}, 2, {}},
    {131, 96, 0.001, 0.002, {1.0, 0.0, 0}, 3, {}},
    {97, 130, 0.02, 0.01, {0.3, 5.0, 1}, 2, {}},
    {120, 100, 0.0, 0.0, {2.5, -2.0, 0}, 2, covariance_model{covariance_law::matern, 0.5, 30.0, false, 1.0, 8.0, 4.0}},
    {400, 400, 0.05, 0.05, {1.0, 0.0, 0}, 1, {}},
};

// Every cell the products prove has the direct sum's text, most cells are
// proven there (their values are the products' own, not the direct sum's),
// and the rest are left to the direct sum.
TEST(ScatteredProducts, ProveMostCellsWithTheDirectSumsTexts) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no certified kernel on this processor";
  for (const kernel_variant* k : variants) {
    for (const products_case& c : cases) {
      const double a = c.corr_x == 0.0 ? 1.0 : 1.0 / c.corr_x;
      const double b = c.corr_y == 0.0 ? 1.0 : 1.0 / c.corr_y;
      synthesis_options d = direct_options(*k, c.transform);
      d.model = c.model;
      const synthesis direct = synthesize(-7, a, b, c.ncols, c.nrows, d);
      certification_counts counts;
      synthesis_options o = every_cell_to_products(*k, c.transform, c.threads);
      o.model = c.model;
      o.counts = &counts;
      const synthesis fast = synthesize(-7, a, b, c.ncols, c.nrows, o);
      const std::string config = std::string(k->name) + " " + std::to_string(c.ncols) + " x " +
                                 std::to_string(c.nrows);
      const int64_t cells = static_cast<int64_t>(c.ncols) * c.nrows;
      ASSERT_EQ(counts.cells.load(), cells) << config;
      EXPECT_EQ(counts.products.load() + counts.refused.load(), cells) << config;
      EXPECT_GT(counts.products.load(), cells * 3 / 4) << config;
      EXPECT_EQ(fast.console, direct.console) << config;
      EXPECT_EQ(fast.rows, direct.rows) << config;
      int64_t own = 0;
      for (std::size_t i = 0; i < fast.values.size(); ++i) own += fast.values[i] != direct.values[i];
      EXPECT_GT(own, cells / 2) << config;
    }
  }
}

// The check can fail: with the products' bound shrunk a million-fold,
// cells whose text differs from the direct sum's get through. Lengths of
// 1e-5 make the arguments large, and with them the rounding errors in
// which the two sums differ.
TEST(ScatteredProducts, AShrunkBoundLetsWrongTextsThrough) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no certified kernel on this processor";
  const cell_transform t{1.0, 0.0, 0};
  for (const kernel_variant* k : variants) {
    const synthesis direct = synthesize(-1, 1e5, 1e5, 300, 300, direct_options(*k, t));
    synthesis_options o = every_cell_to_products(*k, t, 2);
    o.product_bound_scale = 1e-6;
    const synthesis shrunk = synthesize(-1, 1e5, 1e5, 300, 300, o);
    int64_t differing = 0;
    for (std::size_t r = 0; r < direct.rows.size(); ++r) differing += shrunk.rows[r] != direct.rows[r];
    EXPECT_GT(differing, 0) << k->name;
    o.product_bound_scale = 1.0;
    EXPECT_EQ(synthesize(-1, 1e5, 1e5, 300, 300, o).rows, direct.rows) << k->name;
  }
}

}  // namespace
