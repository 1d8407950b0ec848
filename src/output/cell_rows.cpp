/*
 * Applies each cell's transform in place and writes it in real form followed by a tab. The string
 * form first grows text by the worst case, then trims it to the bytes actually written.
 */
#include "output/cell_rows.h"

#include <cmath>

char* transform_and_format_cells(double* row, int32_t first, int32_t last, const cell_transform& transform,
                                 char* out) {
  for (int32_t c = first; c <= last; ++c) {
    // Stored after each step: the product is rounded before the sum.
    double v = transform.stand_dev * row[c];
    row[c] = v;
    v = transform.average + v;
    row[c] = v;
    if (transform.cm_log == 1) {
      v = std::pow(10.0, v);
      row[c] = v;
    }
    out = format_real(v, out);
    *out++ = '\t';
  }
  return out;
}

void transform_and_format_cells(double* row, int32_t first, int32_t last, const cell_transform& transform,
                                std::string& text) {
  // An empty range leaves text unchanged.
  if (last < first) return;
  const std::size_t start = text.size();
  // Room for every cell at cell_text_room plus one more real form beyond the writer's stated need.
  text.resize(start + static_cast<std::size_t>(last - first + 1) * cell_text_room + real_form_capacity);
  char* end = transform_and_format_cells(row, first, last, transform, text.data() + start);
  text.resize(static_cast<std::size_t>(end - text.data()));
}
