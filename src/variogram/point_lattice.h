// Points at the nodes of a regular lattice: point k's node (column[k],
// row[k]) lies at (x0 + column dx, y0 + row dy). A raster's cells are such
// a lattice exactly. Scattered points are moved to their nearest node: every
// lag between two of them is then off by at most lag_error, and their lags
// can be counted by transforms whose cost does not grow with the pairs.
#pragma once

#include <cstdint>
#include <vector>

struct point_lattice {
  double dx = 1.0;  // the node spacing along x (map units)
  double dy = 1.0;  // along y; below 0 where rows run south, as a raster's do
  int64_t columns = 0;
  int64_t rows = 0;
  std::vector<int32_t> column;  // each point's node
  std::vector<int32_t> row;
  double lag_error = 0.0;  // 0: every point is at its node exactly
};

// The most nodes a lattice plane is given, padding included: three planes
// of doubles (some 100 MB) and transforms of a fraction of a second.
inline constexpr int64_t most_lattice_nodes = int64_t{1} << 22;

// A square lattice over the points, as fine as most_lattice_nodes allows
// for a plane that also holds the lags up to cutoff, each point moved to its
// nearest node. Empty (no columns) where that lattice would be coarser than
// the largest spacing asked for.
point_lattice snapped_lattice(const std::vector<double>& x, const std::vector<double>& y, double cutoff,
                              double largest_spacing);

// The nodes, padding for lags up to cutoff included, of a lattice's plane.
int64_t lattice_plane_nodes(const point_lattice& lattice, double cutoff);
