/*
 * Builds the empirical variogram of points on a lattice. It centres the values and gets pair
 * counts and squared differences for every node lag from make_lag_map. Each lag is added to the
 * class of its lattice distance. Pairs of points that share a node are then counted one by one at
 * their exact coordinates. The class sums become pair counts, mean lags and semivariances, and the
 * optional lag cells receive every counted pair.
 */
#include "variogram/lattice_variogram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "variogram/lag_map.h"

namespace {

struct class_sums {
  double pairs = 0.0;
  double distance = 0.0;
  double squared_difference = 0.0;
};

}  // namespace

bool lattice_variogram(const point_lattice& lattice, const std::vector<double>& x, const std::vector<double>& y,
                       const std::vector<double>& value, const lag_classes& classes, int thread_count,
                       std::vector<variogram_class>& result, lag_cells* cells) {
  const std::size_t n = value.size();
  double mean = 0.0;
  for (const double v : value) mean += v;
  mean /= static_cast<double>(n);
  std::vector<double> centred(n);
  // Centring leaves every difference unchanged but keeps the squared-value sums small, so the map
  // loses fewer digits.
  for (std::size_t k = 0; k < n; ++k) centred[k] = value[k] - mean;
  // The reach covers every node lag whose part along one axis fits within the cutoff; lags whose
  // full distance exceeds it are dropped by lag_class_of.
  const auto reach_columns = static_cast<int64_t>(std::floor(classes.cutoff / std::fabs(lattice.dx)));
  const auto reach_rows = static_cast<int64_t>(std::floor(classes.cutoff / std::fabs(lattice.dy)));
  const lag_map map = make_lag_map(lattice, centred, reach_columns, reach_rows, thread_count);
  if (map.pairs.empty()) return false;

  const int32_t class_count = lag_class_count(classes);
  std::vector<class_sums> sums(static_cast<std::size_t>(class_count));
  for (int64_t r = 0; r <= reach_rows; ++r) {
    // Row 0 starts at column 1. Lag (0, 0) holds self pairs and same-node pairs, which are counted
    // exactly below. At row 0, lags c and -c describe the same pairs, so only c > 0 is kept.
    for (int64_t c = r == 0 ? 1 : -reach_columns; c <= reach_columns; ++c) {
      const auto k = static_cast<std::size_t>(map.index(c, r));
      const double count = map.pairs[k];
      if (count == 0.0) continue;
      const double hx = static_cast<double>(c) * lattice.dx;
      const double hy = static_cast<double>(r) * lattice.dy;
      // The distance comes from the lag between nodes, not from the points' own positions.
      const double d = std::sqrt(hx * hx + hy * hy);
      const int32_t j = lag_class_of(d, classes);
      if (j < 0) continue;
      sums[j].pairs += count;
      sums[j].distance += count * d;
      sums[j].squared_difference += map.squared_difference[k];
      if (cells != nullptr) add_to_lag_cells(*cells, hx, hy, count, map.squared_difference[k]);
    }
  }

  // Points sharing a node, in the order of their nodes, then of their
  // indices.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto node = [&](std::size_t k) { return int64_t{lattice.row[k]} * lattice.columns + lattice.column[k]; };
  // The stable sort keeps points at the same node in index order, which fixes the order of the
  // additions that follow.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return node(a) < node(b); });
  for (std::size_t first = 0; first < n;) {
    std::size_t end = first + 1;
    while (end < n && node(order[end]) == node(order[first])) ++end;
    for (std::size_t a = first; a < end; ++a) {
      for (std::size_t b = a + 1; b < end; ++b) {
        const std::size_t i = order[a], k = order[b];
        const double hx = x[i] - x[k];
        const double hy = y[i] - y[k];
        const double d = std::sqrt(hx * hx + hy * hy);
        const int32_t j = lag_class_of(d, classes);
        if (j < 0) continue;
        const double dz = value[i] - value[k];
        sums[j].pairs += 1.0;
        sums[j].distance += d;
        sums[j].squared_difference += dz * dz;
        if (cells != nullptr) add_to_lag_cells(*cells, hx, hy, 1.0, dz * dz);
      }
    }
    first = end;
  }

  result.assign(static_cast<std::size_t>(class_count), variogram_class{});
  for (int32_t j = 0; j < class_count; ++j) {
    // Classes without pairs keep the default variogram_class values.
    if (sums[j].pairs == 0.0) continue;
    result[j].pairs = static_cast<int64_t>(sums[j].pairs);
    result[j].lag = sums[j].distance / sums[j].pairs;
    result[j].gamma = sums[j].squared_difference / (2.0 * sums[j].pairs);
  }
  return true;
}
