/*
 * Checks that each instruction-set variant the processor reports (AVX2, AVX-512) gives bit-for-bit
 * the same results as the baseline for every near-part function. The correlations are four single
 * laws, a nested one with spherical parts and a nugget, and a plain spherical one. For each, a
 * correlation table is built and 200 seeded random runs are drawn. The baseline fills reference
 * buffers, then each variant fills equal buffers that start with the same fill. `memcmp` compares
 * them whole, so signed zeros, NaN bits and any element a variant should have left alone must also
 * match.
 */
#include "conditioning/near_part.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The near part's bits must not depend on the instruction set: every
// variant the processor has gives the baseline's cells, kernel rows and
// runs' terms (the products and sums an ensemble shares), bit for bit,
// including offsets off the table's ends (a datum on a cell centre, lengths
// so short that h passes 1024) and runs of every length.
TEST(NearPart, EveryInstructionSetGivesTheBaselinesBits) {
  // Stays empty on builds other than x86-64, so there the test is always skipped.
  std::vector<std::pair<const char*, near_functions>> variants;
#if defined(__x86_64__)
  // Sets up the processor feature data that `__builtin_cpu_supports` reads.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) variants.emplace_back("avx2", near_functions_avx2());
  if (__builtin_cpu_supports("avx512f")) variants.emplace_back("avx512", near_functions_avx512());
#endif
  const near_functions baseline = near_functions_baseline();
  if (variants.empty()) GTEST_SKIP() << "only the baseline on this processor";
  const near_share_table chi = make_near_share_table();
  const struct {
    covariance_law law;
    double nu;
    model_frame frame;
  } models[] = {{covariance_law::exponential, 1.0, {40.0, 15.0, 0.96592582628906831, 0.25881904510252074}},
                {covariance_law::classic, 1.0, {120.0, 60.0, 1.0, 0.0}},
                {covariance_law::matern, 0.3, {3.0, 0.5, 0.5, 0.86602540378443860}},
                {covariance_law::gaussian, 1.0, {0.01, 0.02, 0.0, 1.0}}};
  // A fixed seed makes every run, and so every failing trial number, repeat.
  std::mt19937_64 generator(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<point_correlation> correlations;
  for (const auto& m : models) correlations.push_back({m.law, m.nu, m.frame});
  // Nested, with spherical parts (evaluated beside the table) and a nugget.
  correlations.push_back({covariance_law::exponential, 1.0, {30.0, 9.0, 0.8, 0.6},
                          {{covariance_law::exponential, 0.5, 1.0}, {covariance_law::spherical, 0.3, 2.5}}});
  correlations.push_back({covariance_law::spherical, 1.0, {2.0, 1.5, 1.0, 0.0}});
  for (const point_correlation& m : correlations) {
    const correlation_table table = make_correlation_table(m);
    for (int trial = 0; trial < 200; ++trial) {
      near_run run;
      // Every tenth trial puts the datum exactly on a cell centre (u = 100, dy = 0). This drives
      // the offsets past the ends of the table.
      const bool on_centre = trial % 10 == 0;
      run.u = on_centre ? 100.0 : 100.0 + unit(generator);
      // dy is drawn evenly in [-near_reach, near_reach).
      run.dy = on_centre ? 0.0 : (unit(generator) - 0.5) * 2.0 * near_reach;
      run.alpha = unit(generator) - 0.5;
      // first falls in 23..100. last is first + trial % near_run_most, capped at 178, so over the
      // trials the run lengths cycle through every value below near_run_most. For example, trial
      // 13 with first = 90 gives last = 103.
      run.first = 100 - static_cast<int32_t>(unit(generator) * 78.0);
      run.last = std::min(run.first + trial % near_run_most, 100 + 78);
      // The buffer starts at 0.25 rather than 0 because the run is added into it. A variant that
      // overwrote cells, or touched cells outside the run, would then differ from the baseline.
      std::vector<double> expected(300, 0.25);
      baseline.add_near_run(table, chi, run, expected.data());
      std::vector<double> products_expected(near_run_most, 0.25);
      baseline.near_products(table, chi, run, products_expected.data());
      // a far kernel's row: long runs, whole-cell offsets
      const int32_t long_count = 1 + trial * 7;
      std::vector<double> expected_row(long_count);
      baseline.run_correlations(table, 0.0, run.dy, -trial * 3, long_count, expected_row.data());
      for (const auto& [name, f] : variants) {
        std::vector<double> got(300, 0.25);
        f.add_near_run(table, chi, run, got.data());
        // `memcmp` rather than `==`, so that -0.0 against 0.0 or differing NaNs also count as
        // mismatches.
        ASSERT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)), 0)
            << name << " law " << static_cast<int>(m.law) << " trial " << trial;
        std::vector<double> products_got(near_run_most, 0.25);
        f.near_products(table, chi, run, products_got.data());
        ASSERT_EQ(std::memcmp(products_got.data(), products_expected.data(), near_run_most * sizeof(double)), 0)
            << name << " products, law " << static_cast<int>(m.law) << " trial " << trial;
        // the spherical parts' exact runs, over any length
        const std::vector<correlation_part> sphericals = {{covariance_law::spherical, 0.3, 2.5},
                                                          {covariance_law::spherical, 0.2, 0.4}};
        // The same start as the near run, with lengths trial % 7 + 9 × (trial % 3), from 0 to 24.
        const near_run spherical_run{run.u, run.dy, run.alpha, run.first, run.first + trial % 7 + 9 * (trial % 3)};
        std::vector<double> spherical_expected(400, 0.5);
        std::vector<double> spherical_got(400, 0.5);
        baseline.add_spherical_run(m.frame, sphericals.data(), 2, spherical_run, spherical_expected.data());
        f.add_spherical_run(m.frame, sphericals.data(), 2, spherical_run, spherical_got.data());
        ASSERT_EQ(std::memcmp(spherical_got.data(), spherical_expected.data(), 400 * sizeof(double)), 0)
            << name << " spherical run, trial " << trial;
        // Both buffers still hold the matching `add_spherical_run` results, so the sums are
        // compared on identical prior contents.
        baseline.spherical_sums(m.frame, sphericals.data(), 2, spherical_run, spherical_expected.data());
        f.spherical_sums(m.frame, sphericals.data(), 2, spherical_run, spherical_got.data());
        ASSERT_EQ(std::memcmp(spherical_got.data(), spherical_expected.data(), 400 * sizeof(double)), 0)
            << name << " spherical sums, trial " << trial;
        // three sets' weights times a run's terms
        const double alphas[3] = {run.alpha, -0.3, 1.7};
        const int32_t count = trial % near_run_most;
        std::vector<double> sets_expected(3 * 170, 0.25);
        std::vector<double> sets_got(3 * 170, 0.25);
        // Both calls take the baseline's products as input, so only the weighting differs. The
        // output starts one element into a 510-element buffer, so a write before it, or past the
        // region the call covers, shows up in the whole-buffer compare.
        baseline.add_weighted_terms(products_expected.data(), count, alphas, 3, sets_expected.data() + 1, 170);
        f.add_weighted_terms(products_expected.data(), count, alphas, 3, sets_got.data() + 1, 170);
        ASSERT_EQ(std::memcmp(sets_got.data(), sets_expected.data(), sets_got.size() * sizeof(double)), 0)
            << name << " weighted terms, trial " << trial;
        std::vector<double> row(long_count);
        f.run_correlations(table, 0.0, run.dy, -trial * 3, long_count, row.data());
        ASSERT_EQ(std::memcmp(row.data(), expected_row.data(), row.size() * sizeof(double)), 0)
            << name << " row, law " << static_cast<int>(m.law) << " trial " << trial;
      }
    }
  }
}

}  // namespace
