// Conditioning on measured data: the kriging system's factorization for n
// data, and the corrections of every cell of a grid, by the transform and
// cell by cell. Exponential model, lengths 120 and 60 cells, angle 15, data
// uniform over the grid, off the cell centres; 2 threads.
//
//   build/conditioning_bench --benchmark_filter=Factor
//   build/conditioning_bench --benchmark_filter=Transform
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

scene make_scene(int64_t count, int32_t ncols, int32_t nrows) {
  covariance_model m;
  m.law = covariance_law::exponential;
  m.angle = 15.0;
  m.map_units = true;
  m.cell_size = 1.0;
  m.length_x = 120.0;
  m.length_y = 60.0;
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

}  // namespace

BENCHMARK_MAIN();
