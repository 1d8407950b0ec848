/*
 * Checks that synthesis with the separable kernels enabled writes the same texts as synthesis with
 * the direct kernel alone, across grid shapes, thread counts, correlation lengths and transforms.
 * Cells refused certification must carry the direct kernel's exact bits, while certified cells
 * take their values from the product. Grids with infinite, NaN or oversized inputs must skip
 * certification and go wholly to the direct sum. Each test runs every separable variant the
 * processor offers and skips when there is none.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "field/generate_field.h"
#include "field/grid_matrix.h"
#include "field/kernel_dispatch.h"
#include "../synthesis_fixtures.h"
#include "digits/cell_rows.h"
#include "random/deviates.h"

namespace {

// Passing a null separable pointer gives the reference run through k.kernel only; otherwise both
// kernels of the same variant are set, so the two runs differ only in the separable path.
synthesis_options options_for(const kernel_variant& k, bool separable, const cell_transform& t, int threads) {
  synthesis_options o;
  o.kernel = k.kernel;
  o.separable = separable ? k.separable : nullptr;
  o.transform = t;
  o.thread_count = threads;
  return o;
}

// The correlation lengths are inverted into the a and b arguments of synthesize; a negative length
// gives a negative coefficient.
struct shape_case {
  int32_t ncols;
  int32_t nrows;
  double corr_x;
  double corr_y;
  cell_transform transform;
  int threads;
};

// Shapes beside and across the tile sizes (8 x 24 and 3 x 16) and the block
// sides, both orientations, short and long correlation lengths of either
// sign, and transforms whose texts are fine-grained.
const shape_case shapes[] = {
    {61, 47, 0.05, 0.05, {1.0, 0.0, 0}, 1},
    {97, 13, 0.001, 0.001, {1.0, 0.0, 0}, 2},
    {13, 97, 0.001, 0.002, {1.0, 0.0, 1}, 3},
    {1, 700, 0.01, 0.01, {1.0, 0.0, 0}, 2},
    {700, 1, 0.01, 0.01, {1.0, 0.0, 0}, 3},
    {250, 230, 3.0, 3.0, {1.0, 0.0, 0}, 2},
    {120, 90, -0.05, 0.02, {-1.0, 1e6, 0}, 2},
    {90, 120, 0.02, -3.0, {0.3, 5.0, 1}, 1},
    {33, 520, 0.001, 0.05, {-2.5, -2.0, 0}, 3},
};

TEST(SeparableSynthesis, WritesTheDirectSumsTexts) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no separable kernel on this processor";
  for (const kernel_variant* k : variants) {
    for (const shape_case& c : shapes) {
      // The reference always runs on one thread, so a mismatch points at the separable path or its
      // threading, not at the reference.
      const synthesis direct = synthesize(-11, 1.0 / c.corr_x, 1.0 / c.corr_y, c.ncols, c.nrows,
                                          options_for(*k, false, c.transform, 1));
      const synthesis fast = synthesize(-11, 1.0 / c.corr_x, 1.0 / c.corr_y, c.ncols, c.nrows,
                                        options_for(*k, true, c.transform, c.threads));
      ASSERT_EQ(fast.console, direct.console);
      for (std::size_t r = 0; r < direct.rows.size(); ++r) {
        // The row index is printed one-based, matching the row numbering that the messages in this
        // file use.
        ASSERT_EQ(fast.rows[r], direct.rows[r]) << k->name << " " << c.ncols << " x " << c.nrows << " row " << r + 1;
      }
    }
  }
}

TEST(SeparableSynthesis, CellsNotProvenGetTheDirectSumsValuesBitForBit) {
  // A bound too large for any proof sends every cell through the fallback,
  // which must reproduce the direct kernel's own lanes (at 0.05 the
  // arguments straddle the cosine's first reduction limit).
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no separable kernel on this processor";
  for (const kernel_variant* k : variants) {
    for (const shape_case& c : {shape_case{37, 23, 0.001, 0.01, {1.0, 0.0, 0}, 2},
                                shape_case{5, 90, 0.001, 0.001, {1.0, 0.0, 0}, 3},
                                shape_case{61, 29, 0.05, -0.03, {1.0, 0.0, 0}, 2}}) {
      const synthesis direct =
          synthesize(-3, 1.0 / c.corr_x, 1.0 / c.corr_y, c.ncols, c.nrows, options_for(*k, false, c.transform, 1));
      synthesis_options o = options_for(*k, true, c.transform, c.threads);
      certification_counts counts;
      // A bound scale of 1e300 makes every cell's interval far too wide to prove, so each cell
      // must be refused and recomputed by the fallback.
      o.bound_scale = 1e300;
      o.counts = &counts;
      const synthesis fallback = synthesize(-3, 1.0 / c.corr_x, 1.0 / c.corr_y, c.ncols, c.nrows, o);
      EXPECT_EQ(counts.cells.load(), int64_t{c.ncols} * c.nrows);
      EXPECT_EQ(counts.refused.load(), counts.cells.load());
      ASSERT_EQ(fallback.values.size(), direct.values.size());
      // memcmp compares bits, so signed zeros and NaN payloads must match as well, which
      // operator== would not check.
      EXPECT_EQ(std::memcmp(fallback.values.data(), direct.values.data(), direct.values.size() * sizeof(double)), 0)
          << k->name << " " << c.ncols << " x " << c.nrows;
      EXPECT_EQ(fallback.console, direct.console);
    }
  }
}

TEST(SeparableSynthesis, MostCellsAreProvenAndTheirValuesAreNotTheDirectOnes) {
  // The fast values really come from the product (else the tests above
  // would prove nothing about it), and nearly all of them are certified.
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no separable kernel on this processor";
  const cell_transform plain{1.0, 0.0, 0};
  for (const kernel_variant* k : variants) {
    // Both orientations hold 200 * 150 = 30000 cells, so the fixed counts below apply to each.
    for (const auto& [ncols, nrows] : {std::pair{200, 150}, std::pair{150, 200}}) {
      const synthesis direct = synthesize(-5, 20.0, 20.0, ncols, nrows, options_for(*k, false, plain, 1));
      synthesis_options o = options_for(*k, true, plain, 2);
      certification_counts counts;
      o.counts = &counts;
      const synthesis fast = synthesize(-5, 20.0, 20.0, ncols, nrows, o);
      EXPECT_EQ(counts.cells.load(), 200 * 150) << k->name;
      // Fewer than 300 refused cells (1%) is required.
      EXPECT_LT(counts.refused.load(), 200 * 150 / 100) << k->name << " " << ncols << " x " << nrows;
      int differing_values = 0;
      for (std::size_t i = 0; i < direct.values.size(); ++i) differing_values += fast.values[i] != direct.values[i];
      // More than 3000 values (10%) must differ from the direct ones, which shows that certified
      // cells really keep the product's values.
      EXPECT_GT(differing_values, 200 * 150 / 10) << k->name;
    }
  }
}

TEST(SeparableSynthesis, GridsItCannotCertifyGoWholeToTheDirectSum) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no separable kernel on this processor";
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double a;
    double b;
    cell_transform t;
  } table[] = {
      {inf, 2.0, {1.0, 0.0, 0}},   // a correlation length of 0
      {2.0, -inf, {1.0, 0.0, 0}},
      {1e15, 1.0, {1.0, 0.0, 0}},  // arguments beyond the cosine's stated range
      {2.0, 2.0, {inf, 0.0, 0}},
      {2.0, 2.0, {1.0, nan, 0}},
  };
  for (const auto& c : table) {
    // Only the first variant is tried, because the rejection depends on the inputs rather than on
    // the instruction set.
    const synthesis direct = synthesize(-9, c.a, c.b, 20, 17, options_for(*variants[0], false, c.t, 1));
    synthesis_options o = options_for(*variants[0], true, c.t, 2);
    certification_counts counts;
    o.counts = &counts;
    const synthesis fast = synthesize(-9, c.a, c.b, 20, 17, o);
    // A cells count of 0 means that certification never ran and the whole grid took the direct
    // path.
    EXPECT_EQ(counts.cells.load(), 0) << c.a << " " << c.b;
    EXPECT_EQ(fast.rows, direct.rows) << c.a << " " << c.b;
  }
}

}  // namespace
