// Writing a finished 1000 x 1000 grid: transform, real form and the file
// writes, with 1 and 2 threads. Compare with a whole run of the same size
// (scripts/bench-runs) to see the writing's share. Also the real form
// alone, fast and exact, on one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "digits/real_form.h"
#include "output/text/row_writer.h"
#include "field/grid_matrix.h"

namespace {

void write_rows_benchmark(benchmark::State& state) {
  const int32_t n = 1000;
  const int threads = static_cast<int>(state.range(0));
  double** grid = matrix(1, n, 1, n);
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t r = 1; r <= n; ++r) {
      for (int32_t c = 1; c <= n; ++c) grid[r][c] = std::sin(r * 0.01) * std::cos(c * 0.013) * 1.7;
    }
    grid_file file;
    open_grid_file(file, "/dev/null");
    // The progress dots would bury the report: the console goes to
    // /dev/null while the rows are written.
    std::fflush(stdout);
    const int console = ::dup(1);
    const int sink = ::open("/dev/null", O_WRONLY);
    ::dup2(sink, 1);
    state.ResumeTiming();
    write_grid_rows(file, grid, n, n, {0.5, 2.0, 0}, threads);
    state.PauseTiming();
    std::fflush(stdout);
    ::dup2(console, 1);
    ::close(console);
    ::close(sink);
    close_grid_file(file);
    state.ResumeTiming();
  }
  free_matrix(grid, 1, n, 1, n);
  state.counters["time_per_cell"] = benchmark::Counter(static_cast<double>(state.iterations()) * n * n,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(write_rows_benchmark)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// 10^6 values of a field with mean 2 and standard deviation 0.5, each
// followed by a tab, as the rows have them.
template <char* (*format)(double, char*)>
void real_form_benchmark(benchmark::State& state) {
  std::mt19937_64 random(1);
  std::normal_distribution<double> normal(2.0, 0.5);
  std::vector<double> values(1000000);
  for (double& v : values) v = normal(random);
  std::vector<char> text(values.size() * 16 + real_form_capacity);
  for (auto _ : state) {
    char* out = text.data();
    for (double v : values) {
      out = format(v, out);
      *out++ = '\t';
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["time_per_value"] = benchmark::Counter(static_cast<double>(state.iterations()) * values.size(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(real_form_benchmark<format_real>)->Name("format_real")->Unit(benchmark::kMillisecond);
BENCHMARK(real_form_benchmark<format_real_exact>)->Name("format_real_exact")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
