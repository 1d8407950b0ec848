#include "conditioning/correction_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "conditioning/conditioned_field.h"

namespace {

// The corrections as one table, row after row.
correction_row_sink into(std::vector<double>& table, int32_t ncols, int32_t nrows) {
  table.assign(static_cast<std::size_t>(ncols) * nrows, std::nan(""));
  return [&table, ncols](int32_t row, const double* corrections) {
    std::copy(corrections, corrections + ncols, table.begin() + static_cast<std::ptrdiff_t>(row) * ncols);
  };
}

struct case_data {
  covariance_law law;
  double nu;
  double angle;
  double length_x;  // cells
  double length_y;
};

// Data inside the grid, on its edges, between cells and outside it (near
// enough to matter, too far for the transform's plane), with weights of
// either sign.
void make_system(const case_data& k, int32_t ncols, int32_t nrows, kriging_system& system, kriging_weights& w) {
  covariance_model m;
  m.law = k.law;
  m.nu = k.nu;
  m.angle = k.angle;
  m.map_units = true;
  m.cell_size = 1.0;
  m.length_x = k.length_x;
  m.length_y = k.length_y;
  std::mt19937_64 generator(11);
  std::uniform_real_distribution<double> u(-0.5, ncols - 0.5);
  std::uniform_real_distribution<double> v(-0.5, nrows - 0.5);
  std::vector<kriging_point> points;
  for (int i = 0; i < 50; ++i) points.push_back({u(generator), -v(generator)});
  points.push_back({0.0, 0.0});
  points.push_back({ncols - 1.0, -(nrows - 1.0)});
  points.push_back({-30.0, -10.0});               // outside, beyond the nodes' margin
  points.push_back({ncols + 3.5, -(nrows / 2.0)});  // just outside
  kriging_failure failure;
  ASSERT_TRUE(factor_kriging_system({k.law, k.nu, make_model_frame(m, 500)}, kriging_kind::ordinary, points, system,
                                    failure));
  std::normal_distribution<double> value(0.0, 1.0);
  std::vector<double> r;
  for (std::size_t i = 0; i < points.size(); ++i) r.push_back(value(generator));
  w = solve_kriging_weights(system, r);
}

TEST(CorrectionGrid, TransformAgreesWithTheCellByCellSumsToRounding) {
  const case_data cases[] = {{covariance_law::exponential, 1.0, 15.0, 40.0, 15.0},
                             {covariance_law::gaussian, 1.0, -30.0, 8.0, 20.0},
                             {covariance_law::matern, 1.5, 0.0, 10.0, 10.0},
                             {covariance_law::exponential, 1.0, 60.0, 3.0, 1.5},
                             {covariance_law::classic, 1.0, 10.0, 120.0, 60.0},
                             {covariance_law::classic, 1.0, 10.0, 2.0, 1.0},
                             {covariance_law::gaussian, 1.0, 10.0, 2.5, 1.0},
                             {covariance_law::matern, 0.2, 70.0, 30.0, 6.0},
                             {covariance_law::spherical, 1.0, 20.0, 120.0, 60.0},
                             {covariance_law::spherical, 1.0, 0.0, 40.0, 40.0}};
  constexpr int32_t ncols = 230;
  constexpr int32_t nrows = 170;
  for (const case_data& k : cases) {
    kriging_system system;
    kriging_weights w;
    ASSERT_NO_FATAL_FAILURE(make_system(k, ncols, nrows, system, w));
    double size = 0.0;
    for (const double a : w.alpha) size += std::fabs(a);
    std::vector<double> exact;
    std::vector<double> fast;
    correction_cell_by_cell(system, w, ncols, nrows, 2, into(exact, ncols, nrows));
    ASSERT_TRUE(correction_by_transform(system, w, ncols, nrows, 2, into(fast, ncols, nrows)));
    ASSERT_EQ(fast.size(), exact.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < exact.size(); ++i) worst = std::max(worst, std::fabs(fast[i] - exact[i]));
    EXPECT_LT(worst, 1e-12 * size) << static_cast<int>(k.law) << " sum |alpha| " << size;
  }
}

// Every grid size has its transform (FFTW plans no unbuffered real
// transform of an odd size, which some sizes once asked for).
TEST(CorrectionGrid, EveryGridSizeHasItsTransform) {
  kriging_system system;
  kriging_weights w;
  ASSERT_NO_FATAL_FAILURE(make_system({covariance_law::exponential, 1.0, 15.0, 40.0, 15.0}, 150, 90, system, w));
  for (int32_t side = 1; side <= 400; side += 7) {
    std::vector<double> table;
    EXPECT_TRUE(correction_by_transform(system, w, side, 3, 2, into(table, side, 3))) << side << " x 3";
    EXPECT_TRUE(correction_by_transform(system, w, 2, side, 2, into(table, 2, side))) << "2 x " << side;
  }
}

TEST(CorrectionGrid, OneResultWhateverTheThreadCount) {
  kriging_system system;
  kriging_weights w;
  ASSERT_NO_FATAL_FAILURE(make_system({covariance_law::exponential, 1.0, 15.0, 40.0, 15.0}, 150, 90, system, w));
  std::vector<double> one;
  std::vector<double> three;
  ASSERT_TRUE(correction_by_transform(system, w, 150, 90, 1, into(one, 150, 90)));
  ASSERT_TRUE(correction_by_transform(system, w, 150, 90, 3, into(three, 150, 90)));
  EXPECT_EQ(std::memcmp(one.data(), three.data(), one.size() * sizeof(double)), 0);
}

// Several sets of weights at once give each set, bit for bit, its rows of
// one set alone: by the transform (its near terms shared, its far parts
// kept) and cell by cell, for a model with and without spherical parts,
// with data between cells, at centres and outside the plane, on 1 and 3
// threads.
TEST(CorrectionGrid, EachSetOfABatchHasItsOwnBits) {
  covariance_model nested;
  nested.angle = 20.0;
  nested.map_units = true;
  nested.cell_size = 1.0;
  nested.length_x = 14.0;
  nested.length_y = 9.0;
  nested.structures = {{covariance_law::spherical, 0.5, 1.0}, {covariance_law::exponential, 0.5, 1.0}};
  covariance_model plain = nested;
  plain.law = covariance_law::exponential;
  plain.structures = {};
  constexpr int32_t ncols = 120;
  constexpr int32_t nrows = 90;
  const struct {
    const covariance_model* model;
    int sets;
    int threads;
  } cases[] = {{&plain, 1, 3}, {&plain, 3, 1}, {&plain, 5, 3}, {&nested, 1, 1}, {&nested, 3, 3}, {&nested, 5, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.model == &nested ? "nested" : "exponential") << ", " << k.sets << " sets, "
                                    << k.threads << " threads");
    std::mt19937_64 generator(17);
    std::uniform_real_distribution<double> u(-0.5, ncols - 0.5);
    std::uniform_real_distribution<double> v(-0.5, nrows - 0.5);
    std::vector<kriging_point> points;
    for (int i = 0; i < 40; ++i) points.push_back({u(generator), -v(generator)});
    for (int i = 0; i < 5; ++i) points.push_back({7.0 + 20 * i, -(3.0 + 15 * i)});  // at centres
    points.push_back({-30.0, -10.0});                                                 // beyond the plane
    kriging_system system;
    kriging_failure failure;
    ASSERT_TRUE(factor_kriging_system(make_point_correlation(*k.model, 500), kriging_kind::ordinary, points, system,
                                      failure));
    std::normal_distribution<double> value(0.0, 1.0);
    std::vector<kriging_weights> weights;
    for (int s = 0; s < k.sets; ++s) {
      std::vector<double> r;
      for (std::size_t i = 0; i < points.size(); ++i) r.push_back(value(generator));
      weights.push_back(solve_kriging_weights(system, r));
    }
    std::vector<const kriging_weights*> each;
    for (const kriging_weights& w : weights) each.push_back(&w);
    const std::size_t cells = static_cast<std::size_t>(ncols) * nrows;
    std::vector<std::vector<double>> by_transform(k.sets, std::vector<double>(cells, std::nan("")));
    std::vector<std::vector<double>> by_cell(k.sets, std::vector<double>(cells, std::nan("")));
    const auto into_sets = [&](std::vector<std::vector<double>>& tables) {
      return [&tables](int set, int32_t row, const double* corrections) {
        std::copy(corrections, corrections + ncols, tables[set].begin() + static_cast<std::ptrdiff_t>(row) * ncols);
      };
    };
    const far_kernel kernel = make_far_kernel(system.correlation, ncols, nrows, k.threads);
    ASSERT_TRUE(correction_by_transform(system, each, kernel, k.threads, into_sets(by_transform)));
    correction_cell_by_cell(system, each, ncols, nrows, k.threads, into_sets(by_cell));
    for (int s = 0; s < k.sets; ++s) {
      std::vector<double> alone_transform;
      std::vector<double> alone_cell;
      ASSERT_TRUE(correction_by_transform(system, weights[s], kernel, 1, into(alone_transform, ncols, nrows)));
      correction_cell_by_cell(system, weights[s], ncols, nrows, 1, into(alone_cell, ncols, nrows));
      EXPECT_EQ(std::memcmp(by_transform[s].data(), alone_transform.data(), cells * sizeof(double)), 0) << "set " << s;
      EXPECT_EQ(std::memcmp(by_cell[s].data(), alone_cell.data(), cells * sizeof(double)), 0) << "set " << s;
    }
  }
}

// The address space mapped now, in bytes.
std::size_t mapped_bytes() {
  std::size_t pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Where the far parts of all the sets cannot be kept at once the sets go in
// groups (every row of one group before any of the next), with the same
// bits. In a child process under a limit on the address space, widened
// until the transform fits but not every set's far parts.
TEST(CorrectionGrid, SetsShortOfMemoryGoInGroupsWithTheSameBits) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own mappings do not fit an address-space limit";
#endif
  // The child runs this test alone, in a process of its own: its heap
  // holds no memory that earlier tests gave back, which the limit would
  // not count.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int32_t ncols = 1000;  // 4 MB of far parts a set
  constexpr int32_t nrows = 500;
  constexpr int sets = 8;
  kriging_system system;
  kriging_weights w;
  ASSERT_NO_FATAL_FAILURE(make_system({covariance_law::exponential, 1.0, 15.0, 15.0, 15.0}, ncols, nrows, system, w));
  std::vector<kriging_weights> weights(sets, w);
  for (int s = 0; s < sets; ++s) {
    for (double& a : weights[s].alpha) a *= 1.0 + s;
    weights[s].mean *= 1.0 - s;
  }
  std::vector<const kriging_weights*> each;
  for (const kriging_weights& w : weights) each.push_back(&w);
  const far_kernel kernel = make_far_kernel(system.correlation, ncols, nrows, 1);
  std::vector<std::vector<double>> alone(sets);
  for (int s = 0; s < sets; ++s) {
    ASSERT_TRUE(correction_by_transform(system, weights[s], kernel, 1, into(alone[s], ncols, nrows)));
  }
  const std::size_t cells = static_cast<std::size_t>(ncols) * nrows;
  std::vector<std::vector<double>> together(sets, std::vector<double>(cells));
  std::mutex order;
  std::vector<int> first(sets);
  std::vector<int> last(sets);
  int arrivals = 0;
  const batch_row_sink sink = [&](int set, int32_t row, const double* corrections) {
    std::copy(corrections, corrections + ncols, together[set].begin() + static_cast<std::ptrdiff_t>(row) * ncols);
    const std::lock_guard<std::mutex> hold(order);
    if (first[set] < 0) first[set] = arrivals;
    last[set] = arrivals++;
  };
  // 0: grouped, the same bits; 1: other bits; 2: never grouped.
  EXPECT_EXIT(
      {
        // Large blocks mapped anew, not taken from memory given back to the
        // heap: the limit then counts them.
        ::mallopt(M_MMAP_THRESHOLD, 1 << 17);
        ::malloc_trim(0);
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        const rlim_t hard = limit.rlim_max;
        for (std::size_t megabytes = 16; megabytes <= 64; megabytes += 4) {
          std::fill(first.begin(), first.end(), -1);
          arrivals = 0;
          limit.rlim_cur = mapped_bytes() + (megabytes << 20);
          ::setrlimit(RLIMIT_AS, &limit);
          const bool done = correction_by_transform(system, each, kernel, 2, sink);
          limit.rlim_cur = hard;
          ::setrlimit(RLIMIT_AS, &limit);
          const bool grouped = done && last[0] < first[sets - 1];
          if (!grouped) continue;
          for (int s = 0; s < sets; ++s) {
            if (std::memcmp(together[s].data(), alone[s].data(), cells * sizeof(double)) != 0) ::_exit(1);
          }
          ::_exit(0);
        }
        ::_exit(2);
      },
      testing::ExitedWithCode(0), "");
}

// A grid as a grid matrix addresses it, rows and columns from 1, holding
// normal deviates.
struct test_grid {
  std::vector<double> cells;
  std::vector<double*> rows;
  test_grid(int32_t ncols, int32_t nrows, std::mt19937_64& generator)
      : cells(static_cast<std::size_t>(ncols + 1) * (nrows + 1)), rows(nrows + 1) {
    std::normal_distribution<double> normal;
    for (double& c : cells) c = normal(generator);
    for (int32_t r = 0; r <= nrows; ++r) rows[r] = cells.data() + static_cast<std::size_t>(r) * (ncols + 1);
  }
};

// Fields conditioned together, known by their modes or at the data, are
// each the grid condition_field leaves alone, bit for bit: by the transform
// and cell by cell, with data at cell centres (which take the datum) and
// between them, on 1 and 3 threads.
TEST(ConditionedFields, EachFieldOfABatchIsTheFieldConditionedAlone) {
  covariance_model model;
  model.angle = -25.0;
  model.map_units = true;
  model.cell_size = 10.0;
  model.length_x = 140.0;
  model.length_y = 90.0;
  model.structures = {{covariance_law::spherical, 0.5, 1.0}, {covariance_law::exponential, 0.5, 1.0}};
  const cell_transform transform{2.0, 10.0, 0};
  const struct {
    int32_t ncols;
    int32_t nrows;
    int data;  // 210 x 500 x 400 is above transform_least_work, 40 x 80 x 60 below
  } grids[] = {{500, 400, 210}, {80, 60, 40}};
  for (const auto& g : grids) {
    const grid_place place{1000.0, 2000.0, 10.0, g.ncols, g.nrows};
    std::mt19937_64 generator(23);
    std::uniform_real_distribution<double> column(0.0, g.ncols);
    std::uniform_real_distribution<double> row(0.0, g.nrows);
    std::normal_distribution<double> value(10.0, 2.0);
    std::vector<measured_point> data;
    const auto at = [&](double c, double r) {
      data.push_back({place.xll + c * place.cs, place.yll + (g.nrows - r) * place.cs, value(generator)});
    };
    for (int i = 0; i < g.data; ++i) at(column(generator), row(generator));
    for (int i = 0; i < 4; ++i) at(3.5 + 11 * i, 2.5 + 13 * i);  // at centres
    conditioning_plan plan;
    std::string reason;
    ASSERT_TRUE(plan_conditioning(data, place, model, 500, kriging_kind::ordinary, 0, plan, reason)) << reason;
    ASSERT_EQ(plan.column[g.data], 3.0);

    // Fields by turns known by their modes and at the data.
    std::vector<field_modes> modes(5);
    std::vector<std::vector<double>> at_data(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int f = 0; f < 5; ++f) {
      for (int l = 0; l < 64; ++l) {
        const double direction = 6.283185307179586 * unit(generator);
        modes[f].sin_angle.push_back(std::sin(direction));
        modes[f].cos_angle.push_back(std::cos(direction));
        modes[f].wave_number.push_back(0.3 * unit(generator));
        modes[f].phase.push_back(6.283185307179586 * unit(generator));
      }
      modes[f].amplitude = std::sqrt(2.0 / 64);
      for (std::size_t i = 0; i < data.size(); ++i) at_data[f].push_back(value(generator) - 10.0);
    }
    const auto fields_of = [&](std::vector<test_grid>& grids_made, int count) {
      std::vector<field_to_condition> fields;
      for (int f = 0; f < count; ++f) {
        if (f % 2 == 0) {
          fields.push_back({grids_made[f].rows.data(), &modes[f], nullptr});
        } else {
          fields.push_back({grids_made[f].rows.data(), nullptr, &at_data[f]});
        }
      }
      return fields;
    };
    std::vector<test_grid> alone;
    std::mt19937_64 cells_generator(29);
    for (int f = 0; f < 5; ++f) alone.emplace_back(g.ncols, g.nrows, cells_generator);
    for (const field_to_condition& f : fields_of(alone, 5)) {
      if (f.modes != nullptr) condition_field(f.grid, place, *f.modes, transform, plan, 1);
      if (f.at_data != nullptr) condition_field(f.grid, place, *f.at_data, transform, plan, 1);
    }
    for (const auto& [count, threads] : {std::pair{1, 3}, std::pair{3, 1}, std::pair{5, 3}}) {
      std::vector<test_grid> together;
      cells_generator.seed(29);
      for (int f = 0; f < count; ++f) together.emplace_back(g.ncols, g.nrows, cells_generator);
      condition_fields(fields_of(together, count), place, transform, plan, threads);
      for (int f = 0; f < count; ++f) {
        for (int32_t r = 1; r <= g.nrows; ++r) {
          ASSERT_EQ(std::memcmp(together[f].rows[r] + 1, alone[f].rows[r] + 1, g.ncols * sizeof(double)), 0)
              << g.ncols << " x " << g.nrows << ", " << count << " fields on " << threads << " threads: field " << f
              << " row " << r;
        }
      }
    }
    std::vector<test_grid> one;
    one.emplace_back(g.ncols, g.nrows, cells_generator);
    EXPECT_THROW(condition_fields({{one[0].rows.data()}}, place, transform, plan, 1), std::invalid_argument);
  }
}

}  // namespace
