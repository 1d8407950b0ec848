// One field by circulant embedding (synthesis=embedding) on a square grid,
// without the grid file: the covariance image, the transforms, the noise
// and the rows handed on. Exponential model, correlation length 16 cells
// (the fidelity study's), arguments: the side and the thread count.
//
//   build/embedding_bench --benchmark_filter='Embed/2000/1'
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "embedding/circulant_embedding.h"

namespace {

void Embed(benchmark::State& state) {
  const int64_t side = state.range(0);
  covariance_model m;
  m.law = covariance_law::exponential;
  m.map_units = true;
  m.cell_size = 1.0;
  m.length_x = 16.0;
  m.length_y = 16.0;
  embedding_request request;
  request.correlation = {m.law, m.nu, make_model_frame(m, 500)};
  request.rows = side;
  request.columns = side;
  request.seed = -1;
  request.thread_count = static_cast<int>(state.range(1));
  std::vector<double> sink(static_cast<std::size_t>(side));
  for (auto _ : state) {
    embedding_report report;
    const bool made = embed_field(request, report, [&](int64_t, const double* values) {
      std::memcpy(sink.data(), values, sink.size() * sizeof(double));
    });
    benchmark::DoNotOptimize(made);
    state.counters["M"] = static_cast<double>(report.size_rows);
  }
}
BENCHMARK(Embed)
    ->Args({1000, 1})
    ->Args({2000, 1})
    ->Args({2000, 2})
    ->Args({5000, 1})
    ->Args({5000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
