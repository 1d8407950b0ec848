// Pairs summed by their lag vector, for fitting a model that depends on
// the direction as well as the distance: square cells of a given side over
// the half plane of lag vectors (a pair's vector is taken pointing north,
// or east along the east-west line), each holding its pairs, the sum of
// their vectors (so that a fit reads each cell at its pairs' mean lag, not
// at its centre) and the sum of their squared differences.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

struct lag_cells {
  double side = 1.0;
  int64_t reach = 0;  // cells -reach .. reach along x, 0 .. reach along y
  std::vector<double> pairs;
  std::vector<double> sum_x;
  std::vector<double> sum_y;
  std::vector<double> squared_difference;

  int64_t width() const { return 2 * reach + 1; }
};

// Cells enough for every lag up to cutoff.
inline lag_cells empty_lag_cells(double cutoff, double side) {
  lag_cells cells;
  cells.side = side;
  cells.reach = static_cast<int64_t>(std::ceil(cutoff / side)) + 1;
  const auto size = static_cast<std::size_t>(cells.width() * (cells.reach + 1));
  cells.pairs.assign(size, 0.0);
  cells.sum_x.assign(size, 0.0);
  cells.sum_y.assign(size, 0.0);
  cells.squared_difference.assign(size, 0.0);
  return cells;
}

// A cell's pairs at their mean lag vector (x, y), its length and the
// pairs' semivariance.
struct cell_lag {
  double pairs;
  double x;
  double y;
  double distance;
  double gamma;
};

// Cell k as its pairs see it; false for a cell without pairs or whose
// pairs lie at one place.
inline bool mean_cell_lag(const lag_cells& cells, std::size_t k, cell_lag& lag) {
  lag.pairs = cells.pairs[k];
  if (!(lag.pairs > 0.0)) return false;
  lag.x = cells.sum_x[k] / lag.pairs;
  lag.y = cells.sum_y[k] / lag.pairs;
  lag.distance = std::sqrt(lag.x * lag.x + lag.y * lag.y);
  lag.gamma = cells.squared_difference[k] / (2.0 * lag.pairs);
  return lag.distance > 0.0;
}

// Adds count pairs at lag (hx, hy) (within the cutoff) whose squared
// differences sum to squared_difference.
inline void add_to_lag_cells(lag_cells& cells, double hx, double hy, double count, double squared_difference) {
  if (hy < 0.0 || (hy == 0.0 && hx < 0.0)) {
    hx = -hx;
    hy = -hy;
  }
  const auto column = static_cast<int64_t>(std::llround(hx / cells.side));
  const auto row = static_cast<int64_t>(std::llround(hy / cells.side));
  const auto k = static_cast<std::size_t>(row * cells.width() + column + cells.reach);
  cells.pairs[k] += count;
  cells.sum_x[k] += count * hx;
  cells.sum_y[k] += count * hy;
  cells.squared_difference[k] += squared_difference;
}
