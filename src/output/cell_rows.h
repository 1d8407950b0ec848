// Final cell values and their text: each cell is scaled by the standard
// deviation, shifted by the mean and, for logarithmic fields, replaced by ten
// to its power, in place, one rounded operation at a time; then it is
// written in real form followed by a tab.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/real_form.h"

struct cell_transform {
  double stand_dev;
  double average;
  int32_t cm_log;
};

// Room a cell's text needs at the output: its real form and the tab.
inline constexpr std::size_t cell_text_room = real_form_capacity + 1;

// Transforms row[first..last] in place and writes their text at out, where
// (last - first + 1) * cell_text_room bytes are free; returns its end.
char* transform_and_format_cells(double* row, int32_t first, int32_t last, const cell_transform& transform,
                                 char* out);
