// The nugget's normals: rows of 2000 cells (1000 pairs: a Philox call, a
// log, a cosine and a sine each) through every variant the processor has,
// one thread; the "per_pair" counter is the time of one pair.
//
//   build/nugget_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "field/kernel_dispatch.h"

namespace {

constexpr int32_t row_cells = 2000;

void NormalRow(benchmark::State& state, const kernel_variant* variant) {
  std::vector<double> out(row_cells);
  int32_t row = 1;
  for (auto _ : state) {
    variant->normal_row(-1, row, 1, row_cells, 0.31622776601683794, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    row = row % 100000 + 1;
  }
  // Seconds per pair (printed with its SI prefix: 30n is 30 ns).
  state.counters["per_pair"] = benchmark::Counter(static_cast<double>(state.iterations()) * (row_cells / 2),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const int registered = [] {
  int count = 0;
  const kernel_variant* variants = kernel_variants(count);
  for (int i = 0; i < count; ++i) {
    if (variants[i].supported) {
      benchmark::RegisterBenchmark((std::string("NormalRow/") + variants[i].name).c_str(), NormalRow, &variants[i]);
    }
  }
  return count;
}();

}  // namespace

BENCHMARK_MAIN();
