#include "output/cell_rows.h"

#include <cmath>

#include "output/real_form.h"

void transform_and_format_cells(double* row, int32_t first, int32_t last, const cell_transform& transform,
                                std::string& text) {
  if (last < first) return;
  const std::size_t start = text.size();
  text.resize(start + static_cast<std::size_t>(last - first + 1) * (real_form_capacity + 1));
  char* out = text.data() + start;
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
  text.resize(static_cast<std::size_t>(out - text.data()));
}
