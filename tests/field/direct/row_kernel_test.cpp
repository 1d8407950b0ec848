// Every vector variant against the scalar reference, on identical modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "digits/real_form.h"
#include "field/kernel_dispatch.h"

namespace {

struct kernel_case {
  double scale_x;
  double scale_y;
  int32_t cells;
};

// Random modes like the synthesis draws them, and one row's inputs.
struct row_inputs {
  std::vector<double> sin_angle, wave_number, phase, row_term, x_scaled;
  int32_t cells;
};

row_inputs make_inputs(const kernel_case& k, int32_t mode_count, double y, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> turn(0.0, 6.28318530718);
  std::normal_distribution<double> normal;
  row_inputs in;
  in.cells = k.cells;
  for (int32_t l = 0; l < mode_count; ++l) {
    const double angle = turn(rng);
    in.sin_angle.push_back(std::sin(angle));
    in.row_term.push_back(std::cos(angle) * (y * k.scale_y));
    in.wave_number.push_back(normal(rng));
    in.phase.push_back(turn(rng));
  }
  const int32_t padded = (k.cells + row_kernel_padding - 1) / row_kernel_padding * row_kernel_padding;
  in.x_scaled.assign(static_cast<std::size_t>(padded), 0.0);
  for (int32_t c = 0; c < k.cells; ++c) in.x_scaled[c] = static_cast<double>(c) / 999.0 * k.scale_x;
  return in;
}

std::vector<double> run_kernel(row_kernel kernel, const row_inputs& in) {
  const mode_terms modes{in.sin_angle.data(), in.wave_number.data(), in.phase.data(),
                         static_cast<int32_t>(in.sin_angle.size())};
  std::vector<double> sums(in.x_scaled.size(), -1.0);
  kernel(modes, in.row_term.data(), in.x_scaled.data(), in.cells, sums.data());
  sums.resize(static_cast<std::size_t>(in.cells));
  return sums;
}

std::string written(double v) {
  char buffer[real_form_capacity];
  return std::string(buffer, format_real(v, buffer));
}

std::vector<const kernel_variant*> vector_variants() {
  int count = 0;
  const kernel_variant* table = kernel_variants(count);
  std::vector<const kernel_variant*> found;
  for (int i = 0; i < count; ++i) {
    if (table[i].supported && std::strcmp(table[i].name, "scalar") != 0) found.push_back(&table[i]);
  }
  return found;
}

TEST(RowKernel, VectorVariantsAgreeWithScalarReference) {
  const kernel_case cases[] = {
      {20.0, 20.0, 1},    {20.0, 20.0, 7},   {20.0, 20.0, 9},     {20.0, 20.0, 17},  {100.0, 100.0, 33},
      {1e4, 1e4, 17},     {1e9, 3e8, 9},     {0.0, 5.0, 9},       {5.0, 0.0, 9},     {0.0, 0.0, 3},
  };
  const double amplitude = std::sqrt(2.0 / 1000.0);
  int64_t cells = 0;
  int64_t differing_digits = 0;
  for (const kernel_variant* v : vector_variants()) {
    for (const kernel_case& k : cases) {
      for (int row = 0; row < 20; ++row) {
        const row_inputs in = make_inputs(k, 1000, row / 999.0, 17U + static_cast<unsigned>(row));
        const std::vector<double> reference = run_kernel(sum_row_scalar, in);
        const std::vector<double> got = run_kernel(v->kernel, in);
        for (int32_t c = 0; c < k.cells; ++c) {
          ++cells;
          // Only the cosines' last bits may differ: a sum of 1000 terms moves
          // by far less than one unit in the eighth written digit.
          const double ref = reference[c] * amplitude;
          const double vec = got[c] * amplitude;
          ASSERT_NEAR(vec, ref, 1e-11 * std::max(1.0, std::fabs(ref))) << v->name << " cells " << k.cells;
          if (written(ref) != written(vec)) ++differing_digits;
        }
      }
    }
  }
  EXPECT_LE(differing_digits * 100000, cells) << differing_digits << " of " << cells << " cells";
}

TEST(RowKernel, NotFiniteScaleGivesNotANumberInEveryVariant) {
  for (const kernel_variant* v : vector_variants()) {
    const row_inputs in = make_inputs({INFINITY, 1.0, 9}, 500, 0.5, 3);
    for (double sum : run_kernel(v->kernel, in)) EXPECT_TRUE(std::isnan(sum)) << v->name;
  }
}

TEST(RowKernel, FusedMultiplyAddVariantsAreBitIdentical) {
  // The AVX2 and AVX-512 cosines come from the same library code.
  const kernel_variant* wide = find_kernel_variant("avx512");
  const kernel_variant* narrow = find_kernel_variant("avx2");
  if (wide == nullptr || narrow == nullptr) GTEST_SKIP() << "processor lacks AVX-512 or AVX2";
  for (const kernel_case& k : {kernel_case{20.0, 20.0, 17}, kernel_case{100.0, 100.0, 31}}) {
    const row_inputs in = make_inputs(k, 1000, 0.3, 5);
    EXPECT_EQ(run_kernel(wide->kernel, in), run_kernel(narrow->kernel, in));
  }
}

TEST(KernelDispatch, BestIsSupportedAndScalarAlwaysThere) {
  EXPECT_TRUE(best_kernel_variant().supported);
  ASSERT_NE(find_kernel_variant("scalar"), nullptr);
  EXPECT_EQ(find_kernel_variant("scalar")->kernel, &sum_row_scalar);
  EXPECT_EQ(find_kernel_variant("avx1024"), nullptr);
}

}  // namespace
