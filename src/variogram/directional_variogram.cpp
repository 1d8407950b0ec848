/*
 * Re-bins the lag cells into the omnidirectional distance classes, keeping only cells whose mean
 * lag lies within the tolerance of the direction, then turns each class's sums into a mean lag and
 * a semivariance.
 */
#include "variogram/directional_variogram.h"

#include <cmath>
#include <cstddef>

#include "variogram/anisotropic_fit.h"

std::vector<variogram_class> directional_variogram(const lag_cells& cells, const lag_classes& classes,
                                                   double direction_degrees, double tolerance_degrees) {
  const int32_t class_count = lag_class_count(classes);
  std::vector<double> pairs(static_cast<std::size_t>(class_count), 0.0);
  std::vector<double> distance(pairs.size(), 0.0);
  std::vector<double> squares(pairs.size(), 0.0);
  for (std::size_t k = 0; k < cells.pairs.size(); ++k) {
    cell_lag lag{};
    if (!mean_cell_lag(cells, k, lag)) continue;
    // Folding into (-90, 90] makes opposite lags equal: a 170 degree lag against direction -10
    // gives 180, which folds to 0 and is kept.
    const double off = half_turn_angle(std::atan2(lag.y, lag.x) * (180.0 / 3.141592653589793) - direction_degrees);
    if (std::fabs(off) > tolerance_degrees) continue;
    const int32_t c = lag_class_of(lag.distance, classes);
    // A negative class lies outside every class.
    if (c < 0) continue;
    pairs[c] += lag.pairs;
    distance[c] += lag.pairs * lag.distance;
    squares[c] += cells.squared_difference[k];
  }
  std::vector<variogram_class> result(pairs.size());
  for (std::size_t c = 0; c < pairs.size(); ++c) {
    // A class with no pairs keeps its zeros.
    if (pairs[c] == 0.0) continue;
    result[c].pairs = static_cast<int64_t>(pairs[c]);
    result[c].lag = distance[c] / pairs[c];
    result[c].gamma = squares[c] / (2.0 * pairs[c]);
  }
  return result;
}
