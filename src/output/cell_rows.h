// Final cell values and their text: each cell is scaled by the standard
// deviation, shifted by the mean and, for logarithmic fields, replaced by ten
// to its power, in place, one rounded operation at a time; then it is
// written in real form followed by a tab.
#pragma once

#include <cstdint>
#include <string>

struct cell_transform {
  double stand_dev;
  double average;
  int32_t cm_log;
};

// Transforms row[first..last] in place and appends their text to text.
void transform_and_format_cells(double* row, int32_t first, int32_t last, const cell_transform& transform,
                                std::string& text);
