// The separable kernels of every supported instruction set against plain
// scalar arithmetic, and their direct groups against the direct kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "field/kernel_dispatch.h"
#include "../synthesis_fixtures.h"
#include "field/separable/separable_error_bound.h"
#include "digits/same_text.h"

namespace {

TEST(SeparableKernel, TileIsTheFusedSumOfTheTablesModeByModeWithSamples) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no separable kernel on this processor";
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const kernel_variant* k : variants) {
    const separable_kernels& s = *k->separable;
    const int R = s.tile_rows;
    const int W = s.tile_cols;
    const int stride = W + 5;
    for (int32_t modes : {70, 64, 1}) {  // a partial period, whole periods, one mode
      std::vector<double> u(static_cast<std::size_t>(modes) * 2 * R);
      std::vector<double> v(static_cast<std::size_t>(modes) * 2 * W);
      for (double& x : u) x = unit(random);
      for (double& x : v) x = unit(random);
      std::vector<double> acc(static_cast<std::size_t>(R) * stride);
      std::vector<double> samples(acc.size());
      for (double& x : acc) x = unit(random);
      for (double& x : samples) x = unit(random);
      std::vector<double> want_acc = acc;
      std::vector<double> want_samples = samples;
      for (int r = 0; r < R; ++r) {
        for (int j = 0; j < W; ++j) {
          double& p = want_acc[r * stride + j];
          for (int32_t l = 0; l < modes; ++l) {
            p = std::fma(u[l * 2 * R + r], v[l * 2 * W + j], p);
            p = std::fma(-u[l * 2 * R + R + r], v[l * 2 * W + W + j], p);
            if ((l + 1) % separable_sample_period == 0) want_samples[r * stride + j] += std::fabs(p);
          }
        }
      }
      s.multiply_add_tile(u.data(), v.data(), modes, acc.data(), samples.data(), stride);
      // Cells outside the tile (stride padding) stay untouched.
      EXPECT_EQ(std::memcmp(acc.data(), want_acc.data(), acc.size() * sizeof(double)), 0) << k->name << " " << modes;
      EXPECT_EQ(std::memcmp(samples.data(), want_samples.data(), samples.size() * sizeof(double)), 0)
          << k->name << " " << modes;
    }
  }
}

TEST(SeparableKernel, FactorTableHoldsCosinesAndSinesOfTheFusedArguments) {
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no separable kernel on this processor";
  std::mt19937_64 random(6);
  std::uniform_real_distribution<double> wide(-300.0, 300.0);
  for (const kernel_variant* k : variants) {
    // Both sides: the broadcast side packs tile_rows entries (3 with AVX2,
    // less than a vector), the vector side tile_cols.
    for (const int pack : {k->separable->tile_rows, k->separable->tile_cols}) {
    const int32_t count = 2 * pack;
    const int32_t modes = 9;
    std::vector<double> coord(count), coef(modes), offset(modes);
    for (double& x : coord) x = wide(random);
    for (double& x : coef) x = wide(random) / 100.0;
    for (double& x : offset) x = wide(random) / 50.0;
    for (const double* off : {static_cast<const double*>(offset.data()), static_cast<const double*>(nullptr)}) {
      std::vector<double> table(static_cast<std::size_t>(count) * modes * 2);
      k->separable->factor_table(coord.data(), count, coef.data(), off, modes, pack, table.data());
      for (int32_t i = 0; i < count; ++i) {
        for (int32_t l = 0; l < modes; ++l) {
          const double arg = std::fma(coef[l], coord[i], off != nullptr ? off[l] : 0.0);
          const double* entry = table.data() + (static_cast<std::size_t>(i / pack) * modes + l) * 2 * pack + i % pack;
          // Within the library's 1 ulp, plus the reference's own rounding.
          EXPECT_NEAR(entry[0], std::cos(arg), 4e-16) << k->name << " " << i << " " << l;
          EXPECT_NEAR(entry[pack], std::sin(arg), 4e-16) << k->name << " " << i << " " << l;
        }
      }
    }
    }
  }
}

TEST(SeparableKernel, DirectGroupsReproduceTheDirectKernelsLanes) {
  // One lane beyond 1e14 sends the library's whole vector through another
  // argument reduction, which changes the last bits of other lanes: a group
  // is only reproduced by the very lanes the direct kernel used.
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no separable kernel on this processor";
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> small(-0.1, 0.1);  // where the reductions differ most
  std::uniform_real_distribution<double> turn(0.0, 6.28318530718);
  for (const kernel_variant* k : variants) {
    const int width = k->separable->group_width;
    const int32_t cells = 4 * width;
    const int32_t modes = 400;
    std::vector<double> sin_angle(modes), wave_number(modes, 1.0), phase(modes), row_term(modes);
    for (int32_t l = 0; l < modes; ++l) {
      sin_angle[l] = std::sin(turn(random));
      phase[l] = 0.0;
      row_term[l] = small(random);
    }
    std::vector<double> x(static_cast<std::size_t>(cells) + row_kernel_padding);
    for (int32_t c = 0; c < cells; ++c) x[c] = small(random);
    x[width - 1] = 3e15;  // the last lane of the first group
    const mode_terms terms{sin_angle.data(), wave_number.data(), phase.data(), modes};
    std::vector<double> row(x.size());
    k->kernel(terms, row_term.data(), x.data(), cells, row.data());

    std::vector<double> group0(width), group1(width), shifted0(width), shifted1(width);
    k->separable->direct_group_pair(terms, row_term.data(), x.data(), group0.data(), row_term.data(),
                                    x.data() + 2 * width, group1.data());
    EXPECT_EQ(std::memcmp(group0.data(), row.data(), width * sizeof(double)), 0) << k->name;
    EXPECT_EQ(std::memcmp(group1.data(), row.data() + 2 * width, width * sizeof(double)), 0) << k->name;
    // The fixture matters: the same cells beside a small last lane get other sums.
    std::vector<double> calm = x;
    calm[width - 1] = 1.0;
    k->separable->direct_group_pair(terms, row_term.data(), calm.data(), shifted0.data(), row_term.data(),
                                    calm.data(), shifted1.data());
    EXPECT_NE(std::memcmp(shifted0.data(), row.data(), (width - 1) * sizeof(double)), 0) << k->name;
  }
}

TEST(SeparableKernel, VectorCertificationProvesOnlyWhatTheScalarTestProves) {
  // Lanes near rounding boundaries and decade edges, at zero, beyond the
  // fast test's decades, not finite, under transforms of either sign: a
  // lane the vector test proves must be proven by same_cell_text_between
  // for the very interval cell_error_bound gives, with the same value; and
  // ordinary cells must be proven, or the vector test would be no help.
  const auto variants = separable_variants();
  if (variants.empty()) GTEST_SKIP() << "no separable kernel on this processor";
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 9);
  const cell_transform transforms[] = {{1.0, 0.0, 0}, {-0.3, 5.0, 0}, {2.5e-200, 0.0, 0}, {1.0, 1e5, 0},
                                       {3e250, -1.0, 0}};
  for (const kernel_variant* k : variants) {
    const separable_kernels& s = *k->separable;
    const int32_t count = s.tile_cols;
    std::vector<double> sums(count), samples(count), x(count), y(count), values(count);
    for (const cell_transform& t : transforms) {
      const double amplitude = std::sqrt(2.0 / 1000.0);
      const separable_error_bound bound{1e-14, 2e-15, 3e-15, 1e-15, 5.0 * 0x1p-53};
      const cell_certification c{bound, amplitude, t.stand_dev, t.average, same_text_decade_scales};
      int ordinary = 0;
      int ordinary_proven = 0;
      for (int round = 0; round < 4000; ++round) {
        for (int32_t j = 0; j < count; ++j) {
          x[j] = 100.0 * unit(random);
          y[j] = 100.0 * unit(random);
          samples[j] = 10.0 * std::fabs(unit(random));
          const int kind = pick(random);
          double value = 3.0 * unit(random);
          if (kind == 1) {
            // A final value on a rounding boundary or a decade edge, taken back.
            const double decade =
                std::pow(10.0, std::floor(std::log10(std::fabs(t.average) + 1.0)) + pick(random) - 4);
            const double target = pick(random) < 5 ? decade : decade * (1.0 + (2 * pick(random) + 1) * 5e-8);
            value = (target - t.average) / t.stand_dev;
          }
          if (kind == 2) value = 0.0;
          if (kind == 3) value = std::nextafter(0.0, unit(random));
          if (kind == 4) value = pick(random) < 5 ? NAN : HUGE_VAL;
          sums[j] = value / amplitude;
        }
        const uint64_t proven =
            s.certify_cells(c, sums.data(), samples.data(), x.data(), y.data(), count, values.data());
        for (int32_t j = 0; j < count; ++j) {
          const double v = sums[j] * amplitude;
          const double e = cell_error_bound(bound, x[j], y[j], samples[j], v);
          const bool scalar = same_cell_text_between(v - e, v + e, t);
          if ((proven >> j) & 1) {
            ASSERT_TRUE(scalar) << k->name << " lane " << j << " value " << v << " sd " << t.stand_dev;
            ASSERT_EQ(std::memcmp(&values[j], &v, sizeof v), 0) << k->name;
          }
          if (scalar && std::isfinite(v) && std::fabs(v) > 1e-3) {
            ++ordinary;
            if ((proven >> j) & 1) ++ordinary_proven;
          }
        }
        ASSERT_EQ(proven >> count, 0U) << k->name;
      }
      EXPECT_GT(ordinary_proven, ordinary * 9 / 10) << k->name << " sd " << t.stand_dev;
    }
  }
}

}  // namespace
