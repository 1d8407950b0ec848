/*
 * Applies the cell transform to a row's cells in place and, in the formatting forms, writes each
 * result's text after it; every entry point goes through transform_cell, so the stored cell and
 * the formatted value are the same double.
 */
#include "digits/cell_rows.h"

#include <cmath>

namespace {

// Stored after each step: the product is rounded before the sum.
double transform_cell(double& cell, const cell_transform& transform) {
  double v = transform.stand_dev * cell;
  cell = v;
  v = transform.average + v;
  cell = v;
  // Only a cm_log of 1 takes the power: with stand_dev 2, average 1 and a cell of 0.5, the cell
  // goes to 1, then 2, then 100.
  if (transform.cm_log == 1) {
    v = std::pow(10.0, v);
    cell = v;
  }
  return v;
}

}  // namespace

void transform_cells(double* row, int32_t first, int32_t last, const cell_transform& transform) {
  for (int32_t c = first; c <= last; ++c) transform_cell(row[c], transform);
}

char* transform_and_format_cells(double* row, int32_t first, int32_t last, const cell_transform& transform,
                                 char* out) {
  for (int32_t c = first; c <= last; ++c) {
    // format_real may leave scratch bytes past its end; the tab and the next cell's text overwrite
    // them.
    out = format_real(transform_cell(row[c], transform), out);
    *out++ = '\t';
  }
  return out;
}

void transform_and_format_cells(double* row, int32_t first, int32_t last, const cell_transform& transform,
                                std::string& text) {
  if (last < first) return;
  const std::size_t start = text.size();
  // Grows text to the worst case the pointer form needs, then shrinks it to the written end.
  text.resize(start + static_cast<std::size_t>(last - first + 1) * cell_text_room + real_form_capacity);
  char* end = transform_and_format_cells(row, first, last, transform, text.data() + start);
  text.resize(static_cast<std::size_t>(end - text.data()));
}
