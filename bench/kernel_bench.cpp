// The mode-sum kernel per variant on identical inputs: one grid row of 1000
// cells against 1000 modes (a 1000 x 1000 grid has N = 1000), for two
// correlation lengths. "time_per_term" is wall time per cell and mode over all
// threads together, so 2 threads at twice the speed show half the figure.
// Beside it, one column of 1000 rows: through the narrow kernel (rows in the
// lanes), and through the row kernel one row at a time, as it went before.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "field/kernel_dispatch.h"

namespace {

constexpr int32_t mode_count = 1000;
constexpr int32_t cell_count = 1000;

struct kernel_inputs {
  std::vector<double> sin_angle, wave_number, phase, cos_angle, x_scaled;
};

kernel_inputs make_inputs(double corr_length) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> turn(0.0, 6.28318530718);
  std::normal_distribution<double> normal;
  kernel_inputs in;
  for (int32_t l = 0; l < mode_count; ++l) {
    const double angle = turn(rng);
    in.sin_angle.push_back(std::sin(angle));
    in.cos_angle.push_back(std::cos(angle));
    in.wave_number.push_back(normal(rng));
    in.phase.push_back(turn(rng));
  }
  const int32_t padded = (cell_count + row_kernel_padding - 1) / row_kernel_padding * row_kernel_padding;
  in.x_scaled.assign(static_cast<std::size_t>(padded), 0.0);
  for (int32_t c = 0; c < cell_count; ++c) in.x_scaled[c] = c / (mode_count - 1.0) * (1.0 / corr_length);
  return in;
}

void set_time_per_term(benchmark::State& state) {
  const double terms = static_cast<double>(state.iterations()) * cell_count * mode_count;
  state.counters["time_per_term"] = benchmark::Counter(terms, benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
}

void row_kernel_benchmark(benchmark::State& state, const kernel_variant* variant, double corr_length) {
  if (!variant->supported) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const kernel_inputs in = make_inputs(corr_length);
  const mode_terms modes{in.sin_angle.data(), in.wave_number.data(), in.phase.data(), mode_count};
  std::vector<double> row_term(mode_count);
  std::vector<double> sums(in.x_scaled.size());
  int32_t row = state.thread_index() * 7919;
  for (auto _ : state) {
    // Each iteration is another row, as the synthesis would take it.
    const double y = (row++ % mode_count) / (mode_count - 1.0) * (1.0 / corr_length);
    for (int32_t l = 0; l < mode_count; ++l) row_term[l] = in.cos_angle[l] * y;
    variant->kernel(modes, row_term.data(), in.x_scaled.data(), cell_count, sums.data());
    benchmark::DoNotOptimize(sums.data());
  }
  set_time_per_term(state);
}

// The rows of one column at x = 0, padded by repeating the last row.
std::vector<double> column_rows(double corr_length) {
  const int32_t padded = (cell_count + narrow_kernel_rows - 1) / narrow_kernel_rows * narrow_kernel_rows;
  std::vector<double> y(static_cast<std::size_t>(padded));
  for (int32_t r = 0; r < padded; ++r) y[r] = std::min(r, cell_count - 1) / (mode_count - 1.0) * (1.0 / corr_length);
  return y;
}

void one_column_benchmark(benchmark::State& state, const kernel_variant* variant, double corr_length,
                          bool narrow) {
  if (!variant->supported) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const kernel_inputs in = make_inputs(corr_length);
  const mode_terms modes{in.sin_angle.data(), in.wave_number.data(), in.phase.data(), mode_count};
  const std::vector<double> y = column_rows(corr_length);
  const std::vector<double> x(row_kernel_padding, 0.0);
  std::vector<double> sums(y.size());
  std::vector<double> row_sums(row_kernel_padding);  // the row kernel computes whole blocks
  std::vector<double> row_term(mode_count);
  for (auto _ : state) {
    if (narrow) {
      variant->narrow->sum(modes, in.cos_angle.data(), x.data(), 1, y.data(), static_cast<int32_t>(y.size()),
                           sums.data());
    } else {
      for (int32_t r = 0; r < cell_count; ++r) {
        for (int32_t l = 0; l < mode_count; ++l) row_term[l] = in.cos_angle[l] * y[r];
        variant->kernel(modes, row_term.data(), x.data(), 1, row_sums.data());
        sums[r] = row_sums[0];
      }
    }
    benchmark::DoNotOptimize(sums.data());
  }
  set_time_per_term(state);
}

const int registered = [] {
  int count = 0;
  const kernel_variant* variants = kernel_variants(count);
  for (int i = 0; i < count; ++i) {
    for (double corr_length : {0.05, 0.01}) {
      const std::string name = std::string("row_kernel/") + variants[i].name + "/corr:" +
                               (corr_length == 0.05 ? "0.05" : "0.01");
      benchmark::RegisterBenchmark(name.c_str(), row_kernel_benchmark, &variants[i], corr_length)
          ->Threads(1)
          ->Threads(2)
          ->UseRealTime()
          ->MinTime(0.5);
    }
    for (bool narrow : {true, false}) {
      if (narrow && variants[i].narrow == nullptr) continue;
      const std::string name = std::string(narrow ? "one_column/narrow_kernel/" : "one_column/row_kernel/") +
                               variants[i].name + "/corr:0.05";
      benchmark::RegisterBenchmark(name.c_str(), one_column_benchmark, &variants[i], 0.05, narrow)
          ->UseRealTime()
          ->MinTime(0.5);
    }
  }
  return count;
}();

}  // namespace

BENCHMARK_MAIN();
