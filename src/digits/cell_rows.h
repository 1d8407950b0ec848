// Final cell values and their text: each cell is scaled by the standard
// deviation, shifted by the mean and, for logarithmic fields, replaced by ten
// to its power, in place, one rounded operation at a time; then it is
// written in real form followed by a tab.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "digits/real_form.h"

struct cell_transform {
  double stand_dev;
  double average;
  int32_t cm_log;
};

// Room a cell's text takes at the output: its real form and the tab.
inline constexpr std::size_t cell_text_room = real_form_longest + 1;

// Transforms row[first..last] in place, as below, without the text.
void transform_cells(double* row, int32_t first, int32_t last, const cell_transform& transform);

// Transforms row[first..last] in place and writes their text at out, where
// (last - first + 1) * cell_text_room + real_form_capacity bytes are free
// (the last cell's real form may use its full capacity as scratch); returns
// the end of the text.
char* transform_and_format_cells(double* row, int32_t first, int32_t last, const cell_transform& transform,
                                 char* out);

// The same, appended to text: for callers that hold a row's text whole.
void transform_and_format_cells(double* row, int32_t first, int32_t last, const cell_transform& transform,
                                std::string& text);
