#include "field/separable/refused_cells.h"

#include <algorithm>

namespace {

// The sums of cells[0..count) into lanes.sums, whose five lanes hold at
// least count rounded up to whole vectors.
void sum_cells(const separable_kernels& k, const mode_terms& modes, const double* cos_angle, const double* x_scaled,
               const double* y_scaled, const std::pair<int32_t, int32_t>* cells, std::size_t count,
               refused_cell_lanes& lanes) {
  const std::size_t width = static_cast<std::size_t>(k.group_width);
  const std::size_t padded = (count + width - 1) / width * width;
  for (std::size_t i = 0; i < padded; ++i) {
    // The last vector repeats the last cell in its spare lanes.
    const auto [r, c] = cells[std::min(i, count - 1)];
    const int32_t first = (c - 1) / k.group_width * k.group_width;
    const double* group = x_scaled + first;
    lanes.x[i] = x_scaled[c - 1];
    lanes.y[i] = y_scaled[r - 1];
    lanes.x_low[i] = *std::min_element(group, group + width);
    lanes.x_high[i] = *std::max_element(group, group + width);
  }
  if (padded == 0) return;
  const direct_cell_lanes in{lanes.x.data(), lanes.y.data(), lanes.x_low.data(), lanes.x_high.data()};
  k.direct_cells(modes, cos_angle, in, static_cast<int32_t>(padded), lanes.sums.data());
}

}  // namespace

void direct_sums_of_cells(const separable_kernels& k, const mode_terms& modes, const double* cos_angle,
                          const double* x_scaled, const double* y_scaled,
                          const std::vector<std::pair<int32_t, int32_t>>& cells, refused_cell_lanes& lanes) {
  const std::size_t width = static_cast<std::size_t>(k.group_width);
  const std::size_t padded = (cells.size() + width - 1) / width * width;
  for (std::vector<double>* v : {&lanes.x, &lanes.y, &lanes.x_low, &lanes.x_high, &lanes.sums}) v->resize(padded);
  sum_cells(k, modes, cos_angle, x_scaled, y_scaled, cells.data(), cells.size(), lanes);
}

void make_refused_cell_lanes(refused_cell_lanes& lanes, int32_t group_width) {
  const std::size_t width = static_cast<std::size_t>(group_width);
  const std::size_t padded = (refused_cell_piece + width - 1) / width * width;
  for (std::vector<double>* v : {&lanes.x, &lanes.y, &lanes.x_low, &lanes.x_high, &lanes.sums}) v->resize(padded);
}

void write_direct_sums_of_cells(const separable_kernels& k, const mode_terms& modes, const double* cos_angle,
                                const double* x_scaled, const double* y_scaled,
                                const std::pair<int32_t, int32_t>* cells, std::size_t count, double amplitude,
                                const nugget_blend& nugget, double** grid, refused_cell_lanes& lanes) {
  for (std::size_t first = 0; first < count; first += refused_cell_piece) {
    const std::size_t here = std::min(refused_cell_piece, count - first);
    sum_cells(k, modes, cos_angle, x_scaled, y_scaled, cells + first, here, lanes);
    for (std::size_t i = 0; i < here; ++i) {
      const auto [r, c] = cells[first + i];
      grid[r][c] = blended(nugget, lanes.sums[i] * amplitude, grid[r][c]);
    }
  }
}
