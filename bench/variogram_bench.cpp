// The empirical variogram of scattered points, every pair within the cutoff
// counted exactly (the default cutoff: 0.33333 of the diagonal), and the fit
// of one model to it: points spread evenly over a square, on all threads.
// The "per_pair" counter is the time of one pair within the cutoff. Then the
// lag map of a million points: a 1000 x 1000 raster's cells, and points
// scattered over 2000 x 2000 map units moved to nodes; and the anisotropic
// fit over the lag cells.
//
//   build/variogram_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "variogram/anisotropic_fit.h"
#include "variogram/exact_variogram.h"
#include "variogram/lag_classes.h"
#include "variogram/lattice_variogram.h"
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

// A million values: a raster's cells (at the nodes of its own lattice), or
// points scattered over the same span.
struct million {
  point_lattice lattice;
  std::vector<double> x, y, value;
  lag_classes classes{};
};

million million_points(bool raster) {
  million m;
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> place(0.0, 2000.0), noise(-1.0, 1.0);
  for (int64_t k = 0; k < 1000000; ++k) {
    const double x = raster ? static_cast<double>(k % 1000) + 0.5 : place(random);
    const double y = raster ? static_cast<double>(k / 1000) + 0.5 : place(random);
    m.x.push_back(x);
    m.y.push_back(y);
    m.value.push_back(std::sin(x / 40.0) * std::cos(y / 60.0) + 0.2 * noise(random));
  }
  m.classes = default_lag_classes(m.x.data(), m.y.data(), m.x.size());
  if (raster) {
    m.lattice.columns = 1000;
    m.lattice.rows = 1000;
    for (int64_t k = 0; k < 1000000; ++k) {
      m.lattice.column.push_back(static_cast<int32_t>(k % 1000));
      m.lattice.row.push_back(static_cast<int32_t>(k / 1000));
    }
  } else {
    m.lattice = snapped_lattice(m.x, m.y, m.classes.cutoff, m.classes.width / 8.0);
  }
  return m;
}

void LagMapOfAMillionPoints(benchmark::State& state, bool raster) {
  const million m = million_points(raster);
  for (auto _ : state) {
    std::vector<variogram_class> result;
    lattice_variogram(m.lattice, m.x, m.y, m.value, m.classes, threads(), result, nullptr);
    benchmark::DoNotOptimize(result.data());
  }
}
BENCHMARK_CAPTURE(LagMapOfAMillionPoints, raster, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LagMapOfAMillionPoints, scattered, false)->Unit(benchmark::kMillisecond)->UseRealTime();

void AnisotropicFit(benchmark::State& state, covariance_law law) {
  const million m = million_points(true);
  std::vector<variogram_class> classes;
  lag_cells cells = empty_lag_cells(m.classes.cutoff, m.classes.width / 2.0);
  lattice_variogram(m.lattice, m.x, m.y, m.value, m.classes, threads(), classes, &cells);
  const fitted_variogram isotropic = fit_variogram(classes, law, {});
  for (auto _ : state) benchmark::DoNotOptimize(fit_anisotropic_variogram(cells, m.classes, isotropic, {}, threads()));
}
BENCHMARK_CAPTURE(AnisotropicFit, exponential, covariance_law::exponential)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AnisotropicFit, matern, covariance_law::matern)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
