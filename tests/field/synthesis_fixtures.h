// What the synthesis tests share: the kernel variants this processor runs
// that have a separable form or a narrow kernel, and a whole synthesis run
// from a freshly prepared generator, as the driver prepares it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "field/generate_field.h"
#include "field/grid_matrix.h"
#include "field/kernel_dispatch.h"
#include "digits/cell_rows.h"
#include "random/deviates.h"

template <class member>
std::vector<const kernel_variant*> variants_with(member kernel_variant::*part) {
  std::vector<const kernel_variant*> found;
  int count = 0;
  const kernel_variant* all = kernel_variants(count);
  for (int i = 0; i < count; ++i) {
    if (all[i].supported && all[i].*part != nullptr) found.push_back(&all[i]);
  }
  return found;
}

inline std::vector<const kernel_variant*> separable_variants() { return variants_with(&kernel_variant::separable); }
inline std::vector<const kernel_variant*> narrow_variants() { return variants_with(&kernel_variant::narrow); }

struct synthesis {
  std::vector<std::string> rows;  // the written text of every row
  std::vector<double> values;     // the synthesis values, row by row
  std::string console;
};

inline synthesis synthesize(int32_t seed, double a, double b, int32_t ncols, int32_t nrows,
                            const synthesis_options& o) {
  generator_state random_state{};
  uniform_deviate(random_state, seed);
  clear_cached_normal(random_state);
  ::testing::internal::CaptureStdout();
  double** grid = generate_field(nullptr, a, b, ncols, nrows, random_state, seed, o);
  synthesis s;
  s.console = ::testing::internal::GetCapturedStdout();
  for (int32_t r = 1; r <= nrows; ++r) {
    s.values.insert(s.values.end(), grid[r] + 1, grid[r] + 1 + ncols);
    std::string text;
    transform_and_format_cells(grid[r], 1, ncols, o.transform, text);
    s.rows.push_back(text);
  }
  free_matrix(grid, 1, nrows, 1, ncols);
  return s;
}

inline synthesis_options direct_options(const kernel_variant& k, const cell_transform& t) {
  synthesis_options o;
  o.kernel = k.kernel;
  o.transform = t;
  return o;
}

inline synthesis_options nufft_options(const kernel_variant& k, const cell_transform& t, int threads,
                                       int32_t groups) {
  synthesis_options o = direct_options(k, t);
  o.separable = k.separable;
  o.certified = certified_choice::nufft;
  o.nufft_groups = groups;
  o.thread_count = threads;
  return o;
}
