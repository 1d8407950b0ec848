#include <gtest/gtest.h>

#include <algorithm>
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
  generator_state random_state{};
  uniform_deviate(random_state, seed);
  clear_cached_normal(random_state);
  ::testing::internal::CaptureStdout();
  double** grid = generate_field(nullptr, a, b, ncols, nrows, random_state, seed, options);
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
  generator_state random_state{};
  int32_t seed = -5;
  uniform_deviate(random_state, seed);
  clear_cached_normal(random_state);
  double sum = 0.0;
  for (int l = 1; l <= 500; ++l) {
    uniform_deviate(random_state, seed);
    const double phase = uniform_deviate(random_state, seed) * 6.28318530718;
    normal_deviate(random_state, seed);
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
    generator_state random_state{};
    int32_t seed = -11;
    uniform_deviate(random_state, seed);
    clear_cached_normal(random_state);
    const generator_state before = random_state;
    ::testing::internal::CaptureStdout();
    const field f{generate_field(nullptr, 2.0, 2.0, k.ncols, k.nrows, random_state, seed), k.ncols, k.nrows, ""};
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), k.console);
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

namespace {

// Each covariance model's cells, from the field's definition written out
// here on its own (docs/models.md): three numbers per mode in the order
// direction, phase, radius, then the pair, then the direct sum with the
// reference kernel's cosine. Bit for bit, so an order of draws or of
// roundings that differs from the definition fails.
TEST(GenerateField, ModelCellsFollowTheirDefinition) {
  const struct {
    covariance_law law;
    double nu;
    double angle;
    bool map_units;
  } table[] = {{covariance_law::classic, 1.0, 30.0, true},
               {covariance_law::gaussian, 1.0, -20.0, true},
               {covariance_law::exponential, 1.0, 90.0, false},
               {covariance_law::matern, 0.7, 400.0, true}};
  const int32_t ncols = 3, nrows = 2, n = 500;
  const double cs = 25.0, length_x = 250.0, length_y = 100.0;
  for (const auto& c : table) {
    synthesis_options options;
    options.model = covariance_model{c.law, c.nu, c.angle, c.map_units, cs, length_x, length_y};
    const auto f = make_field(-17, 0.0, 0.0, ncols, nrows, options);

    generator_state random_state{};
    int32_t seed = -17;
    uniform_deviate(random_state, seed);
    clear_cached_normal(random_state);
    std::vector<double> theta(n), phi(n), rho(n);
    for (int l = 0; l < n; ++l) {
      theta[l] = uniform_deviate(random_state, seed) * 6.28318530718;
      phi[l] = uniform_deviate(random_state, seed) * 6.28318530718;
      if (c.law == covariance_law::classic) {
        rho[l] = normal_deviate(random_state, seed);
        continue;
      }
      const double u = 1.0 - uniform_deviate(random_state, seed);
      if (c.law == covariance_law::gaussian) rho[l] = 2.0 * std::sqrt(-std::log(u));
      if (c.law == covariance_law::exponential) rho[l] = std::sqrt(1.0 / (u * u) - 1.0);
      if (c.law == covariance_law::matern) rho[l] = std::sqrt(std::pow(u, -1.0 / c.nu) - 1.0);
    }
    const double lx = c.map_units ? length_x / cs : length_x * (n - 1);
    const double ly = c.map_units ? length_y / cs : length_y * (n - 1);
    const double a = std::fmod(c.angle, 360.0);
    const bool quarter = a == 90.0;
    const double ca = quarter ? 0.0 : std::cos(a * (3.141592653589793 / 180.0));
    const double sa = quarter ? 1.0 : std::sin(a * (3.141592653589793 / 180.0));
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t col = 1; col <= ncols; ++col) {
        double sum = 0.0;
        for (int l = 0; l < n; ++l) {
          const double xi = rho[l] * std::sin(theta[l]) / lx;
          const double eta = rho[l] * std::cos(theta[l]) / ly;
          const double px = xi * ca - eta * sa;
          const double py = xi * sa + eta * ca;
          const double s = (px * (col - 1) + -py * (r - 1)) + phi[l];
          sum = sum + std::cos(s);
        }
        EXPECT_EQ(f->at(r, col), sum * std::sqrt(2.0 / n)) << static_cast<int>(c.law) << " " << r << ", " << col;
      }
    }
  }
}

}  // namespace

namespace {

// The modes kept for points between the cells give back every cell of the
// reference direct sum, bit for bit, for the original field and a turned,
// anisotropic model in map units alike.
TEST(GenerateField, KeptModesGiveEveryCellAtItsCentre) {
  covariance_model turned;
  turned.law = covariance_law::exponential;
  turned.angle = 30.0;
  turned.map_units = true;
  turned.cell_size = 25.0;
  turned.length_x = 250.0;
  turned.length_y = 100.0;
  for (const covariance_model& model : {covariance_model{}, turned}) {
    field_modes modes;
    synthesis_options options;
    options.model = model;
    options.modes = &modes;
    const auto f = make_field(7, 12.0, 4.0, 37, 23, options);
    ASSERT_EQ(modes.sin_angle.size(), 500U);
    for (int32_t r = 1; r <= f->nrows; ++r) {
      for (int32_t c = 1; c <= f->ncols; ++c) {
        ASSERT_EQ(field_value_at(modes, c - 1, r - 1), f->at(r, c)) << r << "," << c;
      }
    }
  }
}

// modes= changes the number of modes and the amplitude, not the cells'
// coordinates: the default count gives the default field bit for bit, and
// another count is the direct sum over that many modes at the same lengths.
TEST(GenerateField, ModeCountKeepsTheCoordinates) {
  covariance_model original;
  covariance_model turned;
  turned.law = covariance_law::gaussian;
  turned.angle = 20.0;
  turned.length_x = 0.05;
  turned.length_y = 0.02;
  for (const covariance_model& model : {original, turned}) {
    synthesis_options options;
    options.model = model;
    field_modes standard_modes;
    options.modes = &standard_modes;
    const auto standard = make_field(9, 8.0, 3.0, 29, 17, options);
    options.modes = nullptr;
    options.mode_count = 500;
    const auto same = make_field(9, 8.0, 3.0, 29, 17, options);
    for (int32_t r = 1; r <= 17; ++r) {
      for (int32_t c = 1; c <= 29; ++c) ASSERT_EQ(same->at(r, c), standard->at(r, c));
    }
    for (const int32_t count : {7, 1200}) {
      field_modes modes;
      options.mode_count = count;
      options.modes = &modes;
      const auto f = make_field(9, 8.0, 3.0, 29, 17, options);
      options.modes = nullptr;
      ASSERT_EQ(modes.sin_angle.size(), static_cast<std::size_t>(count));
      EXPECT_EQ(modes.amplitude, std::sqrt(2.0 / count));
      // The same unit of length, N - 1 = 499 cells: the modes drawn first
      // have the default field's wave vectors.
      EXPECT_EQ(modes.span, 499.0);
      for (std::size_t l = 0; l < std::min<std::size_t>(count, 500); ++l) {
        ASSERT_EQ(modes.sin_angle[l], standard_modes.sin_angle[l]) << l;
        ASSERT_EQ(modes.cos_angle[l], standard_modes.cos_angle[l]) << l;
      }
      // The kept modes give the cells back.
      EXPECT_NE(f->at(5, 5), standard->at(5, 5));
      for (int32_t r = 1; r <= 17; ++r) {
        for (int32_t c = 1; c <= 29; ++c) ASSERT_EQ(field_value_at(modes, c - 1, r - 1), f->at(r, c)) << count;
      }
    }
  }
}

}  // namespace
