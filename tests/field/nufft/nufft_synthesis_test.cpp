#include "field/nufft/nufft_synthesis.h"

#include <gtest/gtest.h>
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "field/generate_field.h"
#include "../synthesis_fixtures.h"

namespace {

struct nufft_case {
  int32_t ncols;
  int32_t nrows;
  double corr_x;
  double corr_y;
  cell_transform transform;
  int threads;
  int32_t groups;
  covariance_model model;
};

covariance_model model(covariance_law law, double nu, double angle, double lx, double ly) {
  return covariance_model{law, nu, angle, false, 1.0, lx, ly};
}

// Widths beside the batch of 8 rows and odd fine-grid sizes, short and long
// lengths of either sign, fine and coarse texts, cm_log, one to three
// prefix groups, and covariance models at an angle (their modes reach the
// sums with k = 1 and the coordinates in cells).
const nufft_case cases[] = {
    {200, 150, 0.05, 0.05, {1.0, 0.0, 0}, 2, 1, {}},
    {131, 61, 0.001, 0.002, {1.0, 0.0, 0}, 3, 2, {}},
    {64, 77, 3.0, -3.0, {1.0, 0.0, 1}, 1, 1, {}},
    {333, 21, -0.05, 0.02, {-1.0, 1e6, 0}, 2, 3, {}},
    {97, 250, 0.02, 0.01, {0.3, 5.0, 1}, 2, 1, {}},
    {150, 120, 0.0, 0.0, {2.5, -2.0, 0}, 2, 2, model(covariance_law::gaussian, 0, 30.0, 8.0, 4.0)},
    {120, 100, 0.0, 0.0, {1.0, 0.0, 0}, 3, 1, model(covariance_law::exponential, 0, -15.0, 20.0, 10.0)},
    {100, 90, 0.0, 0.0, {1.0, 0.0, 0}, 1, 2, model(covariance_law::matern, 0.5, 60.0, 5.0, 5.0)},
};

TEST(NufftSynthesis, WritesTheDirectSumsTextsAndValuesWhereRefused) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no certified kernel on this processor";
  for (const kernel_variant* k : variants) {
    for (const nufft_case& c : cases) {
      const double a = c.corr_x == 0.0 ? 1.0 : 1.0 / c.corr_x;
      const double b = c.corr_y == 0.0 ? 1.0 : 1.0 / c.corr_y;
      synthesis_options d = direct_options(*k, c.transform);
      d.model = c.model;
      const synthesis direct = synthesize(-11, a, b, c.ncols, c.nrows, d);
      certification_counts counts;
      synthesis_options o = nufft_options(*k, c.transform, c.threads, c.groups);
      o.model = c.model;
      o.counts = &counts;
      const synthesis fast = synthesize(-11, a, b, c.ncols, c.nrows, o);
      const std::string config = std::string(k->name) + " " + std::to_string(c.ncols) + " x " +
                                 std::to_string(c.nrows) + " groups " + std::to_string(c.groups);
      // The NUFFT computed the grid, not a fallback of the whole grid.
      ASSERT_EQ(counts.cells.load(), static_cast<int64_t>(c.ncols) * c.nrows) << config;
      ASSERT_EQ(fast.console, direct.console) << config;
      ASSERT_EQ(fast.rows, direct.rows) << config;
      int64_t own = 0;
      for (std::size_t i = 0; i < fast.values.size(); ++i) own += fast.values[i] != direct.values[i];
      // Most cells keep the transform's own value (proven, not recomputed).
      EXPECT_GT(own, static_cast<int64_t>(fast.values.size()) / 2) << config;
    }
  }
}

// A grid where cells are refused: each is the direct sum's value, bit for
// bit, with the direct kernel's own bits (refused_cells.h).
TEST(NufftSynthesis, RefusedCellsHoldTheDirectSumsBits) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no certified kernel on this processor";
  const cell_transform t{1.0, 0.0, 0};
  for (const kernel_variant* k : variants) {
    const synthesis direct = synthesize(-5, 1000.0, 500.0, 300, 40, direct_options(*k, t));
    certification_counts counts;
    synthesis_options o = nufft_options(*k, t, 2, 1);
    o.counts = &counts;
    const synthesis fast = synthesize(-5, 1000.0, 500.0, 300, 40, o);
    EXPECT_GT(counts.refused.load(), 0) << k->name;
    EXPECT_EQ(fast.rows, direct.rows) << k->name;
    // A refused cell's value equals the direct one exactly; count them.
    int64_t equal = 0;
    for (std::size_t i = 0; i < fast.values.size(); ++i) {
      equal += std::memcmp(&fast.values[i], &direct.values[i], sizeof(double)) == 0;
    }
    EXPECT_GE(equal, counts.refused.load()) << k->name;
  }
}

// The check can fail: with the bound shrunk a million-fold, cells whose
// text differs from the direct sum's get through.
TEST(NufftSynthesis, AShrunkBoundLetsWrongTextsThrough) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no certified kernel on this processor";
  const kernel_variant& k = *variants.front();
  const cell_transform t{1.0, 0.0, 0};
  const synthesis direct = synthesize(-1, 1000.0, 1000.0, 600, 600, direct_options(k, t));
  synthesis_options o = nufft_options(k, t, 2, 1);
  o.bound_scale = 1e-6;
  const synthesis shrunk = synthesize(-1, 1000.0, 1000.0, 600, 600, o);
  int64_t differing = 0;
  for (std::size_t r = 0; r < direct.rows.size(); ++r) differing += shrunk.rows[r] != direct.rows[r];
  EXPECT_GT(differing, 0);
  o.bound_scale = 1.0;
  EXPECT_EQ(synthesize(-1, 1000.0, 1000.0, 600, 600, o).rows, direct.rows);
}

// The bound with the direct sum's own arguments on its own: the first
// bounds and the products made useless, every cell it proves has the direct
// sum's text, and it proves most of them; shrunk a million-fold, it lets
// wrong texts through.
TEST(NufftSynthesis, TheDirectArgumentsBoundAloneGivesTheDirectSumsTexts) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no certified kernel on this processor";
  const struct {
    int32_t ncols;
    int32_t nrows;
    double a;
    double b;
    cell_transform transform;
    covariance_model model;
  } grids[] = {
      {300, 90, 1000.0, 1000.0, {1.0, 0.0, 0}, {}},
      {130, 70, 20.0, 50.0, {0.3, 5.0, 1}, {}},
      {150, 80, 1.0, 1.0, {1.0, 0.0, 0}, model(covariance_law::exponential, 0, 30.0, 8.0, 4.0)},
  };
  for (const kernel_variant* k : variants) {
    for (const auto& g : grids) {
      synthesis_options d = direct_options(*k, g.transform);
      d.model = g.model;
      const synthesis direct = synthesize(-3, g.a, g.b, g.ncols, g.nrows, d);
      certification_counts counts;
      synthesis_options o = nufft_options(*k, g.transform, 2, 2);
      o.model = g.model;
      o.bound_scale = 1e300;
      o.product_bound_scale = 1e300;
      o.counts = &counts;
      const std::string config = std::string(k->name) + " " + std::to_string(g.ncols) + " x " +
                                 std::to_string(g.nrows);
      EXPECT_EQ(synthesize(-3, g.a, g.b, g.ncols, g.nrows, o).rows, direct.rows) << config;
      EXPECT_GT(counts.gaps.load(), static_cast<int64_t>(g.ncols) * g.nrows * 3 / 4) << config;
      EXPECT_EQ(counts.gaps.load() + counts.refused.load(), static_cast<int64_t>(g.ncols) * g.nrows) << config;
    }
    // Long arguments make the rounding errors in which the sums differ
    // large enough to reach texts.
    const cell_transform t{1.0, 0.0, 0};
    const synthesis direct = synthesize(-1, 1e5, 1e5, 300, 200, direct_options(*k, t));
    synthesis_options o = nufft_options(*k, t, 2, 1);
    o.bound_scale = 1e300;
    o.product_bound_scale = 1e300;
    o.argument_bound_scale = 1e-6;
    const synthesis shrunk = synthesize(-1, 1e5, 1e5, 300, 200, o);
    int64_t differing = 0;
    for (std::size_t r = 0; r < direct.rows.size(); ++r) differing += shrunk.rows[r] != direct.rows[r];
    EXPECT_GT(differing, 0) << k->name;
  }
}

// The bound's FFT step against FFTW's actual error: an exact DFT (long
// double twiddles and sums) of white noise, a few spikes and a smooth input,
// eight interleaved transforms as the synthesis plans them. The factor
// holds its safety factor of 2 on top: the error must stay below half of it.
TEST(NufftSynthesis, FftErrorStaysWithinTheBoundsModel) {
  for (int m : {1000, 1536, 2250}) {
    const int howmany = 8;
    std::vector<std::complex<double>> data(static_cast<std::size_t>(m) * howmany);
    std::mt19937_64 random(m);
    std::normal_distribution<double> normal;
    for (int r = 0; r < howmany; ++r) {
      for (int j = 0; j < m; ++j) {
        double re = normal(random);
        double im = normal(random);
        if (r % 3 == 1) re = im = (j % 97 == 0) ? 50.0 : 0.0;
        if (r % 3 == 2) re = std::cos(0.01 * j), im = std::sin(0.003 * j);
        data[static_cast<std::size_t>(j) * howmany + r] = {re, im};
      }
    }
    const std::vector<std::complex<double>> input = data;
    auto* buffer = reinterpret_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * data.size()));
    std::memcpy(buffer, data.data(), sizeof(fftw_complex) * data.size());
    fftw_plan plan = fftw_plan_many_dft(1, &m, howmany, buffer, nullptr, howmany, 1, buffer, nullptr, howmany, 1,
                                        FFTW_BACKWARD, FFTW_ESTIMATE);
    fftw_execute(plan);
    const double factor = nufft_fft_error_factor(m);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int r = 0; r < howmany; ++r) {
      long double norm = 0.0L;
      for (int j = 0; j < m; ++j) norm += std::abs(input[static_cast<std::size_t>(j) * howmany + r]);
      double worst = 0.0;
      for (int k = 0; k < m; k += 7) {
        std::complex<long double> exact = 0.0L;
        for (int j = 0; j < m; ++j) {
          const long double angle = 2.0L * pi * static_cast<long double>((static_cast<int64_t>(j) * k) % m) / m;
          const auto x = input[static_cast<std::size_t>(j) * howmany + r];
          exact += std::complex<long double>(x.real(), x.imag()) * std::complex<long double>(std::cos(angle), std::sin(angle));
        }
        const std::complex<long double> got(buffer[static_cast<std::size_t>(k) * howmany + r][0],
                                            buffer[static_cast<std::size_t>(k) * howmany + r][1]);
        worst = std::max(worst, static_cast<double>(std::abs(got - exact) / norm));
      }
      EXPECT_LT(worst, 0.5 * factor) << "M " << m << " row " << r;
    }
    fftw_destroy_plan(plan);
    fftw_free(buffer);
  }
}

}  // namespace
