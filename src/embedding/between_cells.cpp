#include "embedding/between_cells.h"

#include <algorithm>
#include <cmath>

#include "embedding/spectrum_noise.h"

namespace {

constexpr int64_t block_side = 6;
constexpr std::size_t nearest_points = 8;
// A residual variance below this share of C(0) is rounding: the cell is
// fixed by those taken before it.
constexpr double fixed_share = 1e-12;

int64_t block_start(double position, int64_t side, int64_t window) {
  // A point far beyond the window takes its edge's block (and any distance
  // converts).
  const double within = std::clamp(position, -1.0, static_cast<double>(window));
  const int64_t first = static_cast<int64_t>(std::floor(within)) - (side / 2 - 1);
  return std::clamp<int64_t>(first, 0, window - side);
}

// A place the point is drawn given: its offset from the point and its value.
struct known_place {
  double south;
  double east;
  double value;
};

// The earlier points nearest point k (the first of equal distances first).
std::vector<std::size_t> nearest_earlier(const std::vector<point_between_cells>& points, std::size_t k) {
  std::vector<std::pair<double, std::size_t>> nearest;
  for (std::size_t j = 0; j < k; ++j) {
    const double dr = points[j].row - points[k].row;
    const double dc = points[j].column - points[k].column;
    const std::pair<double, std::size_t> candidate{dr * dr + dc * dc, j};
    if (nearest.size() == nearest_points && !(candidate < nearest.back())) continue;
    if (nearest.size() == nearest_points) nearest.pop_back();
    nearest.insert(std::upper_bound(nearest.begin(), nearest.end(), candidate), candidate);
  }
  std::vector<std::size_t> indices;
  for (const auto& [distance, j] : nearest) indices.push_back(j);
  return indices;
}

double correlation_between(const correlation_table& table, const known_place& a, const known_place& b) {
  // The correlation's y grows northward.
  return tabled_correlation_at(table, b.east - a.east, -(b.south - a.south));
}

// The mean and variance of the field at offset 0 given the places.
void conditional_law(const std::vector<known_place>& places, const correlation_table& table, double at_zero,
                     double& mean, double& variance) {
  const std::size_t n = places.size();
  // Pivoted Cholesky: g[i * n + r] is row i's entry in the factor's column
  // r; residual[i] the variance of place i given the places taken.
  std::vector<double> g(n * n, 0.0);
  std::vector<double> residual(n, at_zero);
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> pivots;
  const known_place point{0.0, 0.0, 0.0};
  std::vector<double> with_point(n);  // the point's row of the factor, column by column
  double point_residual = at_zero;
  double point_mean = 0.0;
  for (std::size_t r = 0; r < n; ++r) {
    std::size_t p = n;
    double largest = fixed_share * at_zero;
    for (std::size_t i = 0; i < n; ++i) {
      if (!taken[i] && residual[i] > largest) {
        largest = residual[i];
        p = i;
      }
    }
    if (p == n) break;
    taken[p] = true;
    pivots.push_back(p);
    const double diagonal = std::sqrt(residual[p]);
    g[p * n + r] = diagonal;
    for (std::size_t i = 0; i < n; ++i) {
      if (taken[i]) continue;
      double s = correlation_between(table, places[i], places[p]);
      for (std::size_t j = 0; j < r; ++j) s -= g[i * n + j] * g[p * n + j];
      const double entry = s / diagonal;
      g[i * n + r] = entry;
      residual[i] -= entry * entry;
    }
    double s = correlation_between(table, point, places[p]);
    for (std::size_t j = 0; j < r; ++j) s -= with_point[j] * g[p * n + j];
    with_point[r] = s / diagonal;
    point_residual -= with_point[r] * with_point[r];
  }
  // The values in the factor's terms: y = G^-1 v over the pivots, in order.
  std::vector<double> y(pivots.size());
  for (std::size_t r = 0; r < pivots.size(); ++r) {
    const std::size_t p = pivots[r];
    double s = places[p].value;
    for (std::size_t j = 0; j < r; ++j) s -= g[p * n + j] * y[j];
    y[r] = s / g[p * n + r];
    point_mean += with_point[r] * y[r];
  }
  mean = point_mean;
  variance = std::max(point_residual, 0.0);
}

}  // namespace

window_block nearest_block(double row, double column, int64_t window_rows, int64_t window_columns) {
  window_block b;
  b.rows = std::min(block_side, window_rows);
  b.columns = std::min(block_side, window_columns);
  if (b.rows < 1 || b.columns < 1) return window_block{};
  b.first_row = block_start(row, b.rows, window_rows);
  b.first_column = block_start(column, b.columns, window_columns);
  return b;
}

std::vector<double> draw_between_cells(const std::vector<point_between_cells>& points,
                                       const correlation_table& table, int32_t seed) {
  const double at_zero = tabled_correlation_of_distance(table, 0.0);
  std::vector<double> values(points.size());
  std::vector<known_place> places;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const point_between_cells& point = points[k];
    places.clear();
    const window_block& b = point.block;
    for (int64_t i = 0; i < b.rows; ++i) {
      for (int64_t j = 0; j < b.columns; ++j) {
        places.push_back({static_cast<double>(b.first_row + i) - point.row,
                          static_cast<double>(b.first_column + j) - point.column,
                          point.cells[static_cast<std::size_t>(i * b.columns + j)]});
      }
    }
    for (const std::size_t j : nearest_earlier(points, k)) {
      places.push_back({points[j].row - point.row, points[j].column - point.column, values[j]});
    }
    double mean = 0.0;
    double variance = 0.0;
    conditional_law(places, table, at_zero, mean, variance);
    values[k] = mean + std::sqrt(variance) * point_noise(seed, static_cast<int64_t>(k));
  }
  return values;
}
