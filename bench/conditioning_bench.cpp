// Conditioning on measured data: the kriging system's factorization for n
// data, and the corrections of every cell of a grid, by the transform and
// cell by cell. Exponential model, lengths 120 and 60 cells, angle 15, data
// uniform over the grid, off the cell centres; 2 threads.
//
//   build/conditioning_bench --benchmark_filter=Factor
//   build/conditioning_bench --benchmark_filter=Transform
//
// Batch: an ensemble's corrections, several sets of weights of one system
// at once (the far kernel made beforehand, as a plan holds it), against one
// set: 10,000 data on 1000 x 1000 cells, exponential of length 50 cells;
// per_set is the time of the call over the number of sets.
//
//   build/conditioning_bench --benchmark_filter=Batch
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "conditioning/correction_grid.h"
#include "conditioning/kriging.h"

namespace {

struct scene {
  kriging_system system;
  kriging_weights weights;
};

scene make_scene(int64_t count, int32_t ncols, int32_t nrows, double length_x = 120.0, double length_y = 60.0,
                 double angle = 15.0) {
  covariance_model m;
  m.law = covariance_law::exponential;
  m.angle = angle;
  m.map_units = true;
  m.cell_size = 1.0;
  m.length_x = length_x;
  m.length_y = length_y;
  std::mt19937_64 generator(3);
  std::uniform_real_distribution<double> u(0.0, ncols - 1.0);
  std::uniform_real_distribution<double> v(0.0, nrows - 1.0);
  std::normal_distribution<double> value;
  std::vector<kriging_point> points;
  std::vector<double> residuals;
  for (int64_t i = 0; i < count; ++i) {
    points.push_back({u(generator), -v(generator)});
    residuals.push_back(value(generator));
  }
  scene s;
  kriging_failure failure;
  factor_kriging_system({m.law, m.nu, make_model_frame(m, 500)}, kriging_kind::simple, points, s.system, failure);
  s.weights = solve_kriging_weights(s.system, residuals);
  return s;
}

void Factor(benchmark::State& state) {
  const scene s = make_scene(state.range(0), 2000, 2000);
  for (auto _ : state) {
    kriging_system system;
    kriging_failure failure;
    benchmark::DoNotOptimize(factor_kriging_system(s.system.correlation, kriging_kind::simple, s.system.points,
                                                   system, failure));
  }
}
BENCHMARK(Factor)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

void Transform(benchmark::State& state) {
  const auto side = static_cast<int32_t>(state.range(1));
  const scene s = make_scene(state.range(0), side, side);
  std::vector<double> first(static_cast<std::size_t>(side));
  const correction_row_sink sink = [&first](int32_t row, const double* cells) { first[row] = cells[0]; };
  for (auto _ : state) benchmark::DoNotOptimize(correction_by_transform(s.system, s.weights, side, side, 2, sink));
  benchmark::DoNotOptimize(first.data());
}
BENCHMARK(Transform)->Args({1000, 2000})->Args({100, 1000})->Unit(benchmark::kMillisecond)->Iterations(2);

void CellByCell(benchmark::State& state) {
  const auto side = static_cast<int32_t>(state.range(1));
  const scene s = make_scene(state.range(0), side, side);
  std::vector<double> first(static_cast<std::size_t>(side));
  const correction_row_sink sink = [&first](int32_t row, const double* cells) { first[row] = cells[0]; };
  for (auto _ : state) correction_cell_by_cell(s.system, s.weights, side, side, 2, sink);
  benchmark::DoNotOptimize(first.data());
}
BENCHMARK(CellByCell)->Args({100, 1000})->Unit(benchmark::kMillisecond)->Iterations(1);

void Batch(benchmark::State& state) {
  constexpr int32_t side = 1000;
  static const scene s = make_scene(10000, side, side, 50.0, 50.0, 0.0);  // the factorization once for all
  const auto sets = static_cast<std::size_t>(state.range(0));
  std::vector<kriging_weights> weights(sets, s.weights);
  // Each set its own residuals: the first's, times a factor of its own.
  for (std::size_t k = 1; k < sets; ++k) {
    for (double& a : weights[k].alpha) a *= 1.0 + 0.1 * static_cast<double>(k);
  }
  std::vector<const kriging_weights*> each;
  for (const kriging_weights& w : weights) each.push_back(&w);
  const far_kernel kernel = make_far_kernel(s.system.correlation, side, side, 2);
  std::vector<double> first(sets * side);
  const batch_row_sink sink = [&first](int set, int32_t row, const double* cells) { first[set * side + row] = cells[0]; };
  for (auto _ : state) benchmark::DoNotOptimize(correction_by_transform(s.system, each, kernel, 2, sink));
  benchmark::DoNotOptimize(first.data());
  state.counters["per_set"] =
      benchmark::Counter(static_cast<double>(sets), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Batch)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
