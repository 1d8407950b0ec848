// The separable synthesis: its multiply-add kernel alone against this
// processor's fused multiply-add peak, the recomputation of refused cells,
// and whole syntheses, direct sum against certified product, on the same
// grids.
//
// The peak is measured, not assumed: 24 independent chains of 512-bit fused
// multiply-adds on registers only (more than latency x ports, so the chains
// never wait), which is what one core can issue per second: 2 ports x 8
// doubles x clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

#include "field/generate_field.h"
#include "field/grid_matrix.h"
#include "field/kernel_dispatch.h"
#include "field/separable/refused_cells.h"
#include "random/deviates.h"

namespace {

constexpr int64_t peak_rounds = 1 << 22;

// Returns the fused multiply-adds (vector instructions) per nanosecond. The
// loop is written in assembly so that nothing but the 24 independent
// multiply-adds and the loop counter is issued; all operands are zero, so
// no operand is ever subnormal.
__attribute__((target("avx512f"))) double measure_fma_peak() {
  int64_t rounds = peak_rounds;
  const auto start = std::chrono::steady_clock::now();
  __asm__ volatile(
      "vxorpd %%zmm0, %%zmm0, %%zmm0\n\t"
      "vxorpd %%zmm1, %%zmm1, %%zmm1\n\t"
      "vxorpd %%zmm2, %%zmm2, %%zmm2\n\t"
      "vxorpd %%zmm3, %%zmm3, %%zmm3\n\t"
      "vxorpd %%zmm4, %%zmm4, %%zmm4\n\t"
      "vxorpd %%zmm5, %%zmm5, %%zmm5\n\t"
      "vxorpd %%zmm6, %%zmm6, %%zmm6\n\t"
      "vxorpd %%zmm7, %%zmm7, %%zmm7\n\t"
      "vxorpd %%zmm8, %%zmm8, %%zmm8\n\t"
      "vxorpd %%zmm9, %%zmm9, %%zmm9\n\t"
      "vxorpd %%zmm10, %%zmm10, %%zmm10\n\t"
      "vxorpd %%zmm11, %%zmm11, %%zmm11\n\t"
      "vxorpd %%zmm12, %%zmm12, %%zmm12\n\t"
      "vxorpd %%zmm13, %%zmm13, %%zmm13\n\t"
      "vxorpd %%zmm14, %%zmm14, %%zmm14\n\t"
      "vxorpd %%zmm15, %%zmm15, %%zmm15\n\t"
      "vxorpd %%zmm16, %%zmm16, %%zmm16\n\t"
      "vxorpd %%zmm17, %%zmm17, %%zmm17\n\t"
      "vxorpd %%zmm18, %%zmm18, %%zmm18\n\t"
      "vxorpd %%zmm19, %%zmm19, %%zmm19\n\t"
      "vxorpd %%zmm20, %%zmm20, %%zmm20\n\t"
      "vxorpd %%zmm21, %%zmm21, %%zmm21\n\t"
      "vxorpd %%zmm22, %%zmm22, %%zmm22\n\t"
      "vxorpd %%zmm23, %%zmm23, %%zmm23\n\t"
      "vxorpd %%zmm30, %%zmm30, %%zmm30\n\t"
      "vxorpd %%zmm31, %%zmm31, %%zmm31\n\t"
      "1:\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm0\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm1\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm2\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm3\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm4\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm5\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm6\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm7\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm8\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm9\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm10\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm11\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm12\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm13\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm14\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm15\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm16\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm17\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm18\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm19\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm20\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm21\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm22\n\t"
      "vfmadd231pd %%zmm30, %%zmm31, %%zmm23\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(rounds)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
        "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm30", "xmm31", "cc");
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return 24.0 * static_cast<double>(peak_rounds) / ns;
}

void fma_peak(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx512f")) {
    state.SkipWithError("no AVX-512");
    return;
  }
  double rate = 0.0;
  for (auto _ : state) rate = std::max(rate, measure_fma_peak());
  state.counters["fma_per_ns"] = rate;
  state.counters["doubles_fma_per_ns"] = 8.0 * rate;
}

// One mode block against one column tile and a band of row tiles, the
// tables in cache as in the synthesis: 2 fused multiply-adds per cell and
// mode. percent_of_peak compares with the best of a few peak measurements.
void multiply_add_kernel(benchmark::State& state, const kernel_variant* variant) {
  if (!variant->supported) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const separable_kernels& k = *variant->separable;
  const int32_t modes = 256;
  const int32_t row_tiles = 24;
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> u(static_cast<std::size_t>(row_tiles) * k.tile_rows * modes * 2);
  std::vector<double> v(static_cast<std::size_t>(k.tile_cols) * modes * 2);
  for (double& x : u) x = unit(random);
  for (double& x : v) x = unit(random);
  std::vector<double> acc(static_cast<std::size_t>(row_tiles) * k.tile_rows * k.tile_cols, 0.0);
  std::vector<double> samples(acc.size(), 0.0);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int32_t t = 0; t < row_tiles; ++t) {
      const std::size_t at = static_cast<std::size_t>(t) * k.tile_rows * k.tile_cols;
      k.multiply_add_tile(u.data() + static_cast<std::size_t>(t) * k.tile_rows * modes * 2, v.data(), modes,
                          acc.data() + at, samples.data() + at, k.tile_cols);
    }
    benchmark::DoNotOptimize(acc.data());
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const double cell_modes = static_cast<double>(state.iterations()) * row_tiles * k.tile_rows * k.tile_cols * modes;
  state.counters["ns_per_cell_mode"] = ns / cell_modes;
  if (__builtin_cpu_supports("avx512f")) {
    double peak = 0.0;
    for (int i = 0; i < 3; ++i) peak = std::max(peak, measure_fma_peak());
    // Two fused multiply-adds of doubles per cell and mode.
    state.counters["percent_of_peak"] = 100.0 * (2.0 * cell_modes / ns) / (8.0 * peak);
  }
}

struct grid_case {
  int32_t size;
  double corr;
};

// Refused cells recomputed by the direct sum: `packed`, several to a
// vector, each with its own group's reductions forced (the synthesis'
// way), against `groups`, each cell with its whole group of the direct
// kernel (the earlier way). 1024 cells scattered over a grid of g.size
// sides with N = g.size modes drawn as the synthesis draws them (uniform
// directions and phases, normal wave numbers), coordinates scaled by
// 1 / corr. ns_per_cell is per refused cell on one thread.
void refused_cells(benchmark::State& state, const kernel_variant* variant, grid_case g, bool packed) {
  if (!variant->supported) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const separable_kernels& k = *variant->separable;
  const int32_t n = g.size;
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> turn(0.0, 6.28318530718);
  std::normal_distribution<double> normal;
  std::vector<double> sin_angle(n), cos_angle(n), wave_number(n), phase(n);
  for (int32_t l = 0; l < n; ++l) {
    const double angle = turn(random);
    sin_angle[l] = std::sin(angle);
    cos_angle[l] = std::cos(angle);
    wave_number[l] = normal(random);
    phase[l] = turn(random);
  }
  std::vector<double> x(static_cast<std::size_t>(n) + row_kernel_padding, 0.0);
  std::vector<double> y(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i) / (n - 1) / g.corr;
    y[i] = static_cast<double>(i) / (n - 1) / g.corr;
  }
  std::uniform_int_distribution<int32_t> place(1, n);
  std::vector<std::pair<int32_t, int32_t>> cells(1024);
  for (auto& cell : cells) cell = {place(random), place(random)};
  std::sort(cells.begin(), cells.end());
  const mode_terms modes{sin_angle.data(), wave_number.data(), phase.data(), n};
  refused_cell_lanes lanes;
  std::vector<double> row_term(static_cast<std::size_t>(n));
  std::vector<double> sums(static_cast<std::size_t>(2 * k.group_width));
  for (auto _ : state) {
    if (packed) {
      direct_sums_of_cells(k, modes, cos_angle.data(), x.data(), y.data(), cells, lanes);
      benchmark::DoNotOptimize(lanes.sums.data());
      continue;
    }
    for (const auto& [r, c] : cells) {
      for (int32_t l = 0; l < n; ++l) row_term[l] = cos_angle[l] * y[r - 1];
      const double* group = x.data() + (c - 1) / k.group_width * k.group_width;
      k.direct_group_pair(modes, row_term.data(), group, sums.data(), row_term.data(), group,
                          sums.data() + k.group_width);
      benchmark::DoNotOptimize(sums.data());
    }
  }
  // The earlier way computed two groups a call; here each call repeats
  // one group, so half a call is a cell's cost.
  const double cells_done = static_cast<double>(state.iterations()) * cells.size() * (packed ? 1.0 : 2.0);
  state.counters["ns_per_cell"] =
      benchmark::Counter(cells_done, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole synthesis (modes, tables, product, certification, fallback) as
// the program runs it, the progress dots sent to /dev/null.
void synthesis(benchmark::State& state, grid_case g, bool separable) {
  const kernel_variant& kernel = best_kernel_variant();
  if (separable && kernel.separable == nullptr) {
    state.SkipWithError("no separable kernel on this processor");
    return;
  }
  synthesis_options options;
  options.kernel = kernel.kernel;
  options.separable = separable ? kernel.separable : nullptr;
  options.thread_count = static_cast<int>(state.range(0));
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    int32_t seed = -1;
    generator_state random_state{};
    uniform_deviate(random_state, seed);
    clear_cached_normal(random_state);
    ::dup2(null, 1);
    double** grid = generate_field(nullptr, 1.0 / g.corr, 1.0 / g.corr, g.size, g.size, random_state, seed, options);
    std::fflush(stdout);
    ::dup2(saved, 1);
    free_matrix(grid, 1, g.size, 1, g.size);
  }
  ::close(null);
  ::close(saved);
  const double terms = static_cast<double>(state.iterations()) * g.size * g.size * std::max(g.size, 500);
  state.counters["ns_per_term"] = benchmark::Counter(terms, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const int registered = [] {
  benchmark::RegisterBenchmark("fma_peak", fma_peak)->Iterations(5);
  int count = 0;
  const kernel_variant* variants = kernel_variants(count);
  for (int i = 0; i < count; ++i) {
    if (variants[i].separable == nullptr) continue;
    benchmark::RegisterBenchmark((std::string("multiply_add_kernel/") + variants[i].name).c_str(),
                                 multiply_add_kernel, &variants[i])
        ->MinTime(0.5);
  }
  for (int i = 0; i < count; ++i) {
    if (variants[i].separable == nullptr) continue;
    for (const grid_case g : {grid_case{2000, 0.001}, grid_case{2000, 0.05}}) {
      for (const bool packed : {true, false}) {
        const std::string name = std::string("refused_cells/") + variants[i].name + "/" + std::to_string(g.size) +
                                 "/corr:" + (g.corr < 0.01 ? "0.001" : "0.05") + (packed ? "/packed" : "/groups");
        benchmark::RegisterBenchmark(name.c_str(), refused_cells, &variants[i], g, packed)->MinTime(0.5);
      }
    }
  }
  // Short correlation lengths: about 1 % of the cells refused (mean 0,
  // sd 1), where the fallback's cost shows against corr 0.05.
  for (const grid_case g : {grid_case{2000, 0.001}}) {
    const std::string name = std::string("synthesis/") + std::to_string(g.size) + "/corr:0.001/separable";
    benchmark::RegisterBenchmark(name.c_str(), synthesis, g, true)
        ->Arg(1)
        ->Arg(2)
        ->ArgName("threads")
        ->Iterations(5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const grid_case g : {grid_case{1000, 0.05}, grid_case{2000, 0.05}}) {
    for (const bool separable : {false, true}) {
      const std::string name = std::string("synthesis/") + std::to_string(g.size) + "/corr:0.05/" +
                               (separable ? "separable" : "direct");
      benchmark::RegisterBenchmark(name.c_str(), synthesis, g, separable)
          ->Arg(1)
          ->Arg(2)
          ->ArgName("threads")
          ->Iterations(separable ? 5 : 1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return count;
}();

}  // namespace

BENCHMARK_MAIN();
