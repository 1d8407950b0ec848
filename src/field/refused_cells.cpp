#include "field/refused_cells.h"

#include <algorithm>

void direct_sums_of_cells(const separable_kernels& k, const mode_terms& modes, const double* cos_angle,
                          const double* x_scaled, const double* y_scaled,
                          const std::vector<std::pair<int32_t, int32_t>>& cells, refused_cell_lanes& lanes) {
  const std::size_t width = static_cast<std::size_t>(k.group_width);
  const std::size_t count = cells.size();
  const std::size_t padded = (count + width - 1) / width * width;
  for (std::vector<double>* v : {&lanes.x, &lanes.y, &lanes.x_low, &lanes.x_high, &lanes.sums}) v->resize(padded);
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
