// The narrow-grid kernel (rows in lanes) against the row kernel of the same
// instruction set, bit for bit: kernel against kernel on rows built to
// straddle the vector cosine's reductions, and whole grids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "field/kernel_dispatch.h"
#include "../synthesis_fixtures.h"

namespace {

struct modes_table {
  std::vector<double> sin_angle, cos_angle, wave_number, phase;
  mode_terms terms() const {
    return {sin_angle.data(), wave_number.data(), phase.data(), static_cast<int32_t>(sin_angle.size())};
  }
};

// Each row's sums through the row kernel, as the row path forms them:
// row_term from the row's y, the columns padded with zeros.
std::vector<double> row_kernel_sums(const kernel_variant& k, const modes_table& m, const std::vector<double>& x,
                                    const std::vector<double>& y) {
  const auto ncols = static_cast<int32_t>(x.size());
  std::vector<double> x_padded(row_kernel_padding, 0.0);
  std::copy(x.begin(), x.end(), x_padded.begin());
  std::vector<double> row_term(m.sin_angle.size());
  std::vector<double> sums(row_kernel_padding);
  std::vector<double> out;
  for (double row_y : y) {
    for (std::size_t l = 0; l < row_term.size(); ++l) row_term[l] = m.cos_angle[l] * row_y;
    k.kernel(m.terms(), row_term.data(), x_padded.data(), ncols, sums.data());
    out.insert(out.end(), sums.begin(), sums.begin() + ncols);
  }
  return out;
}

// The same sums through the narrow kernel, row by row (y.size() must be a
// multiple of narrow_kernel_rows).
std::vector<double> narrow_kernel_sums(const kernel_variant& k, const modes_table& m, const std::vector<double>& x,
                                       const std::vector<double>& y) {
  const auto ncols = static_cast<int32_t>(x.size());
  const auto rows = static_cast<int32_t>(y.size());
  std::vector<double> sums(static_cast<std::size_t>(ncols) * rows, -1.0);
  k.narrow->sum(m.terms(), m.cos_angle.data(), x.data(), ncols, y.data(), rows, sums.data());
  std::vector<double> out;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < ncols; ++c) out.push_back(sums[static_cast<std::size_t>(c) * rows + r]);
  }
  return out;
}

void expect_same_bits(const std::vector<double>& expected, const std::vector<double>& actual, const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  int differing = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::memcmp(&expected[i], &actual[i], sizeof(double)) != 0 && ++differing <= 3) {
      ADD_FAILURE() << what << ": value " << i << " is " << actual[i] << ", the row kernel gives " << expected[i];
    }
  }
}

// One mode whose argument is ((x + y) * 1) + phase, exactly where the sums
// are exact.
modes_table plain_mode(double phase) { return {{1.0}, {1.0}, {1.0}, {phase}}; }

// Arguments below 15 whose cosine has other last bits when another lane of
// the vector reaches 15: the vector then takes its second reduction.
const double reduction_sensitive[] = {-14.137166759776008, 1.5707963267948968};

TEST(NarrowKernel, RowsStraddlingTheCosineReductionsKeepTheRowKernelsBits) {
  const std::vector<const kernel_variant*> variants = narrow_variants();
  if (variants.empty()) GTEST_SKIP() << "no narrow kernel on this processor";
  int padding_cases = 0;
  for (const kernel_variant* k : variants) {
    for (double sensitive : reduction_sensitive) {
      const std::string name = std::string(k->name) + " at " + std::to_string(sensitive);
      // The fixture is only worth something while the reductions differ
      // here: the value alone, and beside a lane at 20.
      const std::vector<double> alone = row_kernel_sums(*k, plain_mode(0.0), {0.0}, {sensitive});
      const std::vector<double> beside_large = row_kernel_sums(*k, plain_mode(0.0), {sensitive, 20.0}, {0.0});
      ASSERT_NE(alone[0], beside_large[0]) << name;

      // Rows at the sensitive value, two of them in groups with a row at
      // 20: those groups' vectors take the second reduction, the rows' own
      // vectors the first.
      std::vector<double> y(32, sensitive);
      y[5] = 20.0;
      y[13] = 20.0;
      expect_same_bits(row_kernel_sums(*k, plain_mode(0.0), {0.0}, y),
                       narrow_kernel_sums(*k, plain_mode(0.0), {0.0}, y), name + ", a group reaching 20");

      // One column not at x = 0: its rows' own vectors reach 16 through
      // their padding cells, while the column's vectors stay below 15.
      // Only where the shifted column brings the argument back exactly.
      const double x_shifted = sensitive - 16.0;
      if (x_shifted + 16.0 == sensitive) {
        ++padding_cases;
        const std::vector<double> at_zero(32, 0.0);
        expect_same_bits(row_kernel_sums(*k, plain_mode(16.0), {x_shifted}, at_zero),
                         narrow_kernel_sums(*k, plain_mode(16.0), {x_shifted}, at_zero), name + ", padding at 16");
      }

      // Two columns: the second (at 30) lifts every row's own vector to the
      // second reduction, while the first column's vectors stay below 15.
      expect_same_bits(row_kernel_sums(*k, plain_mode(0.0), {0.0, 30.0}, std::vector<double>(16, sensitive)),
                       narrow_kernel_sums(*k, plain_mode(0.0), {0.0, 30.0}, std::vector<double>(16, sensitive)),
                       name + ", a second column at 30");
    }
  }
  EXPECT_GT(padding_cases, 0);
}

// Random modes over every column count the kernel takes, with and without a
// column at x = 0, at scales whose arguments stay below 15, cross it all
// the time, or lie far beyond it.
TEST(NarrowKernel, RandomModesGiveTheRowKernelsBits) {
  const std::vector<const kernel_variant*> variants = narrow_variants();
  if (variants.empty()) GTEST_SKIP() << "no narrow kernel on this processor";
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> turn(0.0, 6.28318530718);
  std::normal_distribution<double> normal;
  modes_table m;
  for (int l = 0; l < 150; ++l) {
    const double angle = turn(rng);
    m.sin_angle.push_back(std::sin(angle));
    m.cos_angle.push_back(std::cos(angle));
    m.wave_number.push_back(normal(rng));
    m.phase.push_back(turn(rng));
  }
  for (const kernel_variant* k : variants) {
    for (double scale : {0.3, 6.0, 20.0, 1e4, 3e9}) {
      for (int32_t ncols = 1; ncols <= k->narrow->max_columns; ++ncols) {
        for (double first_x : {0.0, 0.37}) {
          std::vector<double> x;
          for (int32_t c = 0; c < ncols; ++c) x.push_back((first_x + c / 999.0) * scale);
          std::vector<double> y;
          for (int32_t r = 0; r < 48; ++r) y.push_back((r * 7 % 48) / 47.0 * scale);
          expect_same_bits(row_kernel_sums(*k, m, x, y), narrow_kernel_sums(*k, m, x, y),
                           std::string(k->name) + " scale " + std::to_string(scale) + ", " + std::to_string(ncols) +
                               " columns, first x " + std::to_string(first_x));
        }
      }
    }
  }
}

// Whole grids of a few columns, with the narrow kernel and without it (the
// row kernel alone): every value and the progress the same; and with the
// separable product offered too, every written text.
TEST(NarrowKernel, NarrowGridsGetTheRowPathsValuesAndProgress) {
  const std::vector<const kernel_variant*> variants = narrow_variants();
  if (variants.empty()) GTEST_SKIP() << "no narrow kernel on this processor";
  struct grid_case {
    int32_t ncols;
    int32_t nrows;
    double corr_x;
    double corr_y;
    int threads;
  };
  const grid_case cases[] = {
      {1, 613, 0.05, 0.05, 2},  {1, 77, 0.001, 0.001, 3}, {2, 300, 3.0, 3.0, 1},     {3, 129, -0.05, 0.02, 3},
      {4, 250, 0.02, -3.0, 2},  {5, 40, 0.001, 0.05, 1},  {8, 95, 0.05, 0.001, 2},  {1, 1, 0.05, 0.05, 2},
  };
  for (const kernel_variant* k : variants) {
    for (const grid_case& g : cases) {
      if (g.ncols > k->narrow->max_columns) continue;
      for (bool separable : {false, true}) {
        synthesis_options row_path;
        row_path.kernel = k->kernel;
        row_path.thread_count = g.threads;
        synthesis_options narrow_path = row_path;
        narrow_path.narrow = k->narrow;
        narrow_path.separable = separable ? k->separable : nullptr;
        const synthesis expected = synthesize(-41, 1.0 / g.corr_x, 1.0 / g.corr_y, g.ncols, g.nrows, row_path);
        const synthesis actual = synthesize(-41, 1.0 / g.corr_x, 1.0 / g.corr_y, g.ncols, g.nrows, narrow_path);
        const std::string what = std::string(k->name) + (separable ? " separable " : " direct ") +
                                 std::to_string(g.ncols) + " x " + std::to_string(g.nrows);
        if (separable) {
          EXPECT_EQ(expected.rows, actual.rows) << what;
        } else {
          expect_same_bits(expected.values, actual.values, what);
        }
        EXPECT_EQ(expected.console, actual.console) << what;
        EXPECT_EQ(actual.console, std::string(static_cast<std::size_t>(g.nrows), '.') + "\n") << what;
      }
    }
  }
}

}  // namespace
