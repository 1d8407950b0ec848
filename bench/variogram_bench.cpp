// The empirical variogram of scattered points, every pair within the cutoff
// counted exactly (the default cutoff: 0.33333 of the diagonal), and the fit
// of one model to it: points spread evenly over a square, on all threads.
// The "per_pair" counter is the time of one pair within the cutoff.
//
//   build/variogram_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "variogram/exact_variogram.h"
#include "variogram/lag_classes.h"
#include "variogram/variogram_fit.h"

namespace {

struct scattered {
  std::vector<double> x, y, value;
};

scattered points(int64_t count) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> place(0.0, 3000.0), noise(-1.0, 1.0);
  scattered s;
  for (int64_t i = 0; i < count; ++i) {
    s.x.push_back(500000.0 + place(random));
    s.y.push_back(4100000.0 + place(random));
    s.value.push_back(std::sin(s.x.back() / 150.0) * std::cos(s.y.back() / 210.0) + 0.2 * noise(random));
  }
  return s;
}

int threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void ExactVariogram(benchmark::State& state) {
  const scattered s = points(state.range(0));
  const lag_classes classes = default_lag_classes(s.x.data(), s.y.data(), s.x.size());
  int64_t pairs = 0;
  for (auto _ : state) {
    const std::vector<variogram_class> result = exact_variogram(s.x, s.y, s.value, classes, threads());
    pairs = 0;
    for (const variogram_class& k : result) pairs += k.pairs;
    benchmark::DoNotOptimize(result.data());
  }
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["per_pair"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(pairs),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ExactVariogram)->Arg(10000)->Arg(45000)->Unit(benchmark::kMillisecond)->UseRealTime();

void FitOneModel(benchmark::State& state, covariance_law law) {
  const scattered s = points(10000);
  const std::vector<variogram_class> classes =
      exact_variogram(s.x, s.y, s.value, default_lag_classes(s.x.data(), s.y.data(), s.x.size()), threads());
  for (auto _ : state) benchmark::DoNotOptimize(fit_variogram(classes, law, {}));
}
BENCHMARK_CAPTURE(FitOneModel, exponential, covariance_law::exponential)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FitOneModel, matern, covariance_law::matern)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
