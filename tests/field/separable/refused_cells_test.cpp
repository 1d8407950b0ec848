#include "field/separable/refused_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../synthesis_fixtures.h"

namespace {

// Modes and rows of a small grid, and the direct kernel's sums of each row.
struct grid_case {
  std::string name;
  std::vector<double> sin_angle, cos_angle, wave_number, phase;
  std::vector<double> x;  // padded with zeros, as the synthesis pads it
  std::vector<double> y;
  int32_t ncols = 0;
};

std::vector<double> direct_row(const kernel_variant& k, const grid_case& g, int32_t row) {
  const int32_t n = static_cast<int32_t>(g.wave_number.size());
  std::vector<double> row_term(n);
  for (int32_t l = 0; l < n; ++l) row_term[l] = g.cos_angle[l] * g.y[row];
  std::vector<double> sums(g.x.size());
  const mode_terms modes{g.sin_angle.data(), g.wave_number.data(), g.phase.data(), n};
  k.kernel(modes, row_term.data(), g.x.data(), g.ncols, sums.data());
  sums.resize(g.ncols);
  return sums;
}

void pad(grid_case& g) {
  g.ncols = static_cast<int32_t>(g.x.size());
  g.x.resize((g.x.size() + row_kernel_padding - 1) / row_kernel_padding * row_kernel_padding + row_kernel_padding,
             0.0);
}

// One mode whose argument is the cell's x itself (sine 1, cosine 0, k 1,
// no phase), so that cells' arguments can be placed exactly.
grid_case identity_mode(const std::vector<double>& x, const std::vector<double>& y) {
  grid_case g;
  g.sin_angle = {1.0};
  g.cos_angle = {0.0};
  g.wave_number = {1.0};
  g.phase = {0.0};
  g.x = x;
  g.y = y;
  pad(g);
  return g;
}

// Arguments below `below` in magnitude whose cosine changes when one other
// lane of the vector moves from `quiet` to `loud`, found with the direct
// kernel itself: they show which reduction a vector took. The reductions
// differ most where the cosine nears zero, so the candidates lie within a
// few millionths of odd multiples of pi / 2.
std::vector<double> telling_values(const kernel_variant& k, double below, double quiet, double loud, unsigned seed) {
  const int width = k.separable->group_width;
  std::mt19937_64 random(seed);
  const int most = static_cast<int>(below / 1.5707963267948966) / 2;
  std::uniform_int_distribution<int> multiple(-most, most - 1);
  std::uniform_real_distribution<double> near(-1e-6, 1e-6);
  const auto draw = [&](std::mt19937_64& r) { return (multiple(r) + 0.5) * 3.141592653589793 + near(r); };
  std::vector<double> found;
  for (int round = 0; round < 2000 && found.size() < 64; ++round) {
    std::vector<double> x(static_cast<std::size_t>(2 * width));
    for (int i = 0; i + 1 < width; ++i) x[i] = x[width + i] = draw(random);
    x[width - 1] = loud;
    x[2 * width - 1] = quiet;
    const std::vector<double> sums = direct_row(k, identity_mode(x, {0.0}), 0);
    for (int i = 0; i + 1 < width; ++i) {
      if (std::memcmp(&sums[i], &sums[width + i], sizeof(double)) != 0) found.push_back(x[i]);
    }
  }
  return found;
}

// Groups of telling values, each with one lane at, just below or just
// above a reduction limit, of either sign, at every lane position; so the
// group's reduction, and with it the telling lanes' bits, depends on that
// one lane and on whether the limit itself counts as reached. The last
// group is part padding.
grid_case at_the_limit(const kernel_variant& k, double limit, const std::vector<double>& telling) {
  const int width = k.separable->group_width;
  std::vector<double> x;
  const double steering[] = {limit, std::nextafter(limit, 0.0), std::nextafter(limit, 2 * limit), -limit,
                             -std::nextafter(limit, 0.0)};
  std::size_t next = 0;
  for (double value : steering) {
    for (int position = 0; position < width; ++position) {
      for (int lane = 0; lane < width; ++lane) {
        x.push_back(lane == position ? value : telling[next++ % telling.size()]);
      }
    }
  }
  x.resize(x.size() - 3);
  grid_case g = identity_mode(x, {0.0, -0.0});
  g.name = "limit " + std::to_string(limit);
  return g;
}

// Drawn modes whose arguments spread over 0..60 (around the first limit,
// as at correlation lengths near 0.05) or over 1e14 (1 +- 1e-3): rows and
// columns of either sign.
grid_case drawn(double scale, double spread, int cells, int rows, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> turn(0.0, 6.28318530718);
  std::normal_distribution<double> normal;
  grid_case g;
  g.name = "drawn " + std::to_string(scale);
  for (int l = 0; l < 300; ++l) {
    const double angle = turn(random);
    g.sin_angle.push_back(std::sin(angle));
    g.cos_angle.push_back(std::cos(angle));
    g.wave_number.push_back(scale * (1.0 + spread * normal(random)));
    g.phase.push_back(turn(random));
  }
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  for (int c = 0; c < cells; ++c) g.x.push_back(20.0 * coordinate(random));
  for (int r = 0; r < rows; ++r) g.y.push_back(20.0 * coordinate(random));
  std::sort(g.x.begin(), g.x.end());
  pad(g);
  return g;
}

// Every cell of every row through direct_sums_of_cells, shuffled so that
// each vector mixes rows and groups; the number of cells whose bits differ
// from the direct kernel's. own_group_only: tell the kernel that each cell
// is alone in its group (its own x as both ends), which a correct kernel
// cannot survive where the groups' reductions matter.
int64_t differing_cells(const kernel_variant& k, const grid_case& g, unsigned seed, bool own_group_only = false) {
  std::vector<std::pair<int32_t, int32_t>> cells;
  const int32_t nrows = static_cast<int32_t>(g.y.size());
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= g.ncols; ++c) cells.emplace_back(r, c);
  }
  std::mt19937 random(seed);
  std::shuffle(cells.begin(), cells.end(), random);
  const mode_terms modes{g.sin_angle.data(), g.wave_number.data(), g.phase.data(),
                         static_cast<int32_t>(g.wave_number.size())};
  refused_cell_lanes lanes;
  direct_sums_of_cells(*k.separable, modes, g.cos_angle.data(), g.x.data(), g.y.data(), cells, lanes);
  if (own_group_only) {
    lanes.x_low = lanes.x;
    lanes.x_high = lanes.x;
    const direct_cell_lanes in{lanes.x.data(), lanes.y.data(), lanes.x_low.data(), lanes.x_high.data()};
    k.separable->direct_cells(modes, g.cos_angle.data(), in, static_cast<int32_t>(lanes.x.size()), lanes.sums.data());
  }
  std::vector<std::vector<double>> rows;
  for (int32_t r = 0; r < nrows; ++r) rows.push_back(direct_row(k, g, r));
  int64_t differing = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto [r, c] = cells[i];
    differing += std::memcmp(&lanes.sums[i], &rows[r - 1][c - 1], sizeof(double)) != 0;
  }
  return differing;
}

TEST(RefusedCells, PackedCellsGetTheirOwnGroupsBitsAcrossEveryReductionLimit) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no separable kernel on this processor";
  for (const kernel_variant* k : variants) {
    const int width = k->separable->group_width;
    const std::vector<double> first = telling_values(*k, 15.0, 0.0, 16.0, 1);
    const std::vector<double> second = telling_values(*k, 1000.0, 16.0, 1e15, 2);
    ASSERT_GE(first.size(), 8U) << k->name;
    ASSERT_GE(second.size(), 8U) << k->name;
    const grid_case cases[] = {at_the_limit(*k, 15.0, first), at_the_limit(*k, 1e14, second),
                               at_the_limit(*k, 1e14, first), drawn(1.0, 1.0, 2 * width * 7 + 5, 9, 3),
                               drawn(5e12, 1e-3, 61, 5, 4)};
    for (const grid_case& g : cases) {
      for (unsigned seed : {1u, 2u}) EXPECT_EQ(differing_cells(*k, g, seed), 0) << k->name << " " << g.name;
    }
    // The telling lanes do tell: with the limit's lane just below instead
    // of at the limit, their sums differ.
    grid_case below = at_the_limit(*k, 15.0, first);
    const std::vector<double> at = direct_row(*k, below, 0);
    for (double& v : below.x) v = std::fabs(v) == 15.0 ? std::nextafter(v, 0.0) : v;
    EXPECT_NE(direct_row(*k, below, 0), at) << k->name;
  }
}

TEST(RefusedCells, TheGroupsEndsMatter) {
  // Each cell packed as if it were alone in its group takes its own
  // arguments' reductions: some cells then get other bits, so the sweep
  // above does see a wrong reduction.
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no separable kernel on this processor";
  for (const kernel_variant* k : variants) {
    const std::vector<double> first = telling_values(*k, 15.0, 0.0, 16.0, 1);
    const std::vector<double> second = telling_values(*k, 1000.0, 16.0, 1e15, 2);
    EXPECT_GT(differing_cells(*k, at_the_limit(*k, 15.0, first), 1, true), 0) << k->name;
    EXPECT_GT(differing_cells(*k, at_the_limit(*k, 1e14, second), 1, true), 0) << k->name;
  }
}

}  // namespace
