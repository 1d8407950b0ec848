#include "variogram/point_lattice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

int64_t lattice_plane_nodes(const point_lattice& lattice, double cutoff) {
  const double columns = static_cast<double>(lattice.columns) + std::floor(cutoff / std::fabs(lattice.dx)) + 1.0;
  const double rows = static_cast<double>(lattice.rows) + std::floor(cutoff / std::fabs(lattice.dy)) + 1.0;
  const double nodes = columns * rows;
  return nodes > 9e18 ? INT64_MAX : static_cast<int64_t>(nodes);
}

point_lattice snapped_lattice(const std::vector<double>& x, const std::vector<double>& y, double cutoff,
                              double largest_spacing) {
  point_lattice lattice;
  if (x.empty()) return lattice;
  const auto [x_min, x_max] = std::minmax_element(x.begin(), x.end());
  const auto [y_min, y_max] = std::minmax_element(y.begin(), y.end());
  const double span_x = *x_max - *x_min;
  const double span_y = *y_max - *y_min;
  // (span_x / s + cutoff / s) (span_y / s + cutoff / s) nodes at spacing s.
  double spacing = std::sqrt((span_x + cutoff) * (span_y + cutoff) / static_cast<double>(most_lattice_nodes));
  if (!(spacing > 0.0) || !(spacing <= largest_spacing)) return lattice;
  // A little more, for the nodes the rounding adds at each edge.
  spacing *= 1.01;
  lattice.dx = spacing;
  lattice.dy = spacing;
  lattice.columns = static_cast<int64_t>(std::llround(span_x / spacing)) + 1;
  lattice.rows = static_cast<int64_t>(std::llround(span_y / spacing)) + 1;
  if (lattice.columns > INT32_MAX || lattice.rows > INT32_MAX) return point_lattice{};
  lattice.column.resize(x.size());
  lattice.row.resize(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    // Differences from the least coordinates: northings of 5e6 keep the
    // digits of their spread.
    lattice.column[k] = static_cast<int32_t>(std::llround((x[k] - *x_min) / spacing));
    lattice.row[k] = static_cast<int32_t>(std::llround((y[k] - *y_min) / spacing));
  }
  // Each point moves by at most half a spacing along each axis, so a lag
  // by at most a diagonal; a little more covers the rounding of the
  // differences and quotients.
  lattice.lag_error = spacing * std::sqrt(2.0) * (1.0 + 1e-9);
  return lattice;
}
