#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "field/generate_field.h"
#include "field/grid_matrix.h"
#include "random/deviates.h"

namespace {

// The field made from a freshly prepared generator, as the driver prepares it.
struct field {
  double** grid;
  int32_t ncols;
  int32_t nrows;
  std::string console;
  ~field() { free_matrix(grid, 1, nrows, 1, ncols); }
  double at(int32_t r, int32_t c) const { return grid[r][c]; }
};

std::unique_ptr<field> make_field(int32_t seed, double a, double b, int32_t ncols, int32_t nrows,
                                  synthesis_options options = {}) {
  random_state = generator_state{};
  uniform_deviate(seed);
  clear_cached_normal();
  ::testing::internal::CaptureStdout();
  double** grid = generate_field(nullptr, a, b, ncols, nrows, seed, options);
  std::string console = ::testing::internal::GetCapturedStdout();
  return std::unique_ptr<field>(new field{grid, ncols, nrows, console});
}

TEST(GenerateField, KnownCellsOfSmallGrid) {
  const auto f = make_field(-1, 10.0, 5.0, 3, 2);
  const double expected[2][3] = {{-0.99632322, -1.0141873, -1.0321315}, {-0.99389897, -1.0116246, -1.0294336}};
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      // Half a unit in the eighth significant digit.
      const double half_unit = std::fabs(expected[r - 1][c - 1]) >= 1.0 ? 5e-8 : 5e-9;
      EXPECT_NEAR(f->at(r, c), expected[r - 1][c - 1], half_unit) << r << ", " << c;
    }
  }
  EXPECT_EQ(f->console, "..\n");
}

TEST(GenerateField, GridsWithTheSameModeCountAgreeOnCommonCells) {
  // Both have N = 500, so the same modes and the same coordinates.
  const auto small = make_field(-99, 3.0, 7.0, 30, 20);
  const auto wide = make_field(-99, 3.0, 7.0, 500, 21);
  for (int r = 1; r <= 20; ++r) {
    for (int c = 1; c <= 30; ++c) ASSERT_EQ(small->at(r, c), wide->at(r, c)) << r << ", " << c;
  }
}

TEST(GenerateField, OriginCellIsTheSumOfPhaseCosines) {
  const auto f = make_field(-5, 1e6, 1e6, 2, 2);
  // Redraw the modes the same way to get the phases.
  random_state = generator_state{};
  int32_t seed = -5;
  uniform_deviate(seed);
  clear_cached_normal();
  double sum = 0.0;
  for (int l = 1; l <= 500; ++l) {
    uniform_deviate(seed);
    const double phase = uniform_deviate(seed) * 6.28318530718;
    normal_deviate(seed);
    sum = sum + std::cos(phase);
  }
  EXPECT_EQ(f->at(1, 1), sum * std::sqrt(2.0 / 500.0));
}

TEST(GenerateField, ZeroScaleMakesAxisConstant) {
  const auto rows_constant = make_field(-3, 0.0, 9.0, 6, 4);
  const auto columns_constant = make_field(-3, 9.0, 0.0, 6, 4);
  for (int r = 1; r <= 4; ++r) {
    for (int c = 2; c <= 6; ++c) EXPECT_EQ(rows_constant->at(r, c), rows_constant->at(r, 1));
  }
  for (int c = 1; c <= 6; ++c) {
    for (int r = 2; r <= 4; ++r) EXPECT_EQ(columns_constant->at(r, c), columns_constant->at(1, c));
  }
  EXPECT_NE(rows_constant->at(1, 1), rows_constant->at(2, 1));
}

TEST(GenerateField, InfiniteScaleGivesNotANumberEverywhere) {
  const auto f = make_field(-3, INFINITY, 2.0, 3, 3);
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 3; ++c) EXPECT_TRUE(std::isnan(f->at(r, c)));
  }
}

TEST(GenerateField, EmptySidesDrawNoModesAndPrintProgress) {
  // Nothing reads the generator after a synthesis without cells, so its
  // modes are not drawn: the generator stands where the driver left it.
  const struct {
    int32_t ncols;
    int32_t nrows;
    const char* console;
  } table[] = {{5, 0, "\n"}, {0, 4, "....\n"}, {0, 0, "\n"}, {268434996, 0, "\n"}};
  for (const auto& k : table) {
    random_state = generator_state{};
    int32_t seed = -11;
    uniform_deviate(seed);
    clear_cached_normal();
    const generator_state before = random_state;
    const auto f = make_field(-11, 2.0, 2.0, k.ncols, k.nrows);
    EXPECT_EQ(f->console, k.console);
    EXPECT_EQ(before.draw_index, random_state.draw_index) << k.ncols << " x " << k.nrows;
    EXPECT_EQ(std::vector<double>(before.lag_table, before.lag_table + 56),
              std::vector<double>(random_state.lag_table, random_state.lag_table + 56));
  }
}

TEST(GenerateField, ThreadCountDoesNotChangeAnyCell) {
  const auto one = make_field(-21, 20.0, 20.0, 17, 9, {1, sum_row_scalar});
  for (int threads : {2, 3}) {
    const auto many = make_field(-21, 20.0, 20.0, 17, 9, {threads, sum_row_scalar});
    EXPECT_EQ(many->console, ".........\n");
    for (int r = 1; r <= 9; ++r) {
      for (int c = 1; c <= 17; ++c) ASSERT_EQ(many->at(r, c), one->at(r, c));
    }
  }
}

}  // namespace
