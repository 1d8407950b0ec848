/*
 * Writes the grid as ESRI ASCII text. The file is opened, then the six-line header is written with
 * the shortest round-trip forms. write_rows_in_order then fills the rows through
 * format_esri_cells, with esri_rows as its context. Any failure after the open discards the file
 * before the reason is set from errno.
 */
#include "output/text/esri_grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "output/files/grid_file.h"
#include "output/text/ordered_row_text.h"
#include "digits/real_form.h"

namespace {

std::string shortest(double v) {
  char text[real_form_capacity];
  // Without a format, to_chars gives the shortest text that reads back to the same double, such as
  // "0.1" for 0.1.
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string header_text(const run_parameters& p) {
  std::string text;
  const auto line = [&text](const char* key, const std::string& value) {
    text += key;
    text += value;
    text += '\n';
  };
  line("ncols        ", std::to_string(p.ncols));
  line("nrows        ", std::to_string(p.nrows));
  line("xllcorner    ", shortest(p.xll));
  line("yllcorner    ", shortest(p.yll));
  line("cellsize     ", shortest(p.cs));
  line("NODATA_value ", shortest(p.nodata_value));
  return text;
}

struct esri_rows {
  const double* const* grid;
  // A view into the nodata string local to write_esri_grid, which outlives all row writing.
  std::string_view nodata;
};

// The blank before each cell but a row's first, then the cell's real form
// or, for a cell that is not finite, the no-data marker.
char* format_esri_cells(const void* context, int32_t row, int32_t first, int32_t last, char* out) {
  const auto& rows = *static_cast<const esri_rows*>(context);
  const double* cells = rows.grid[row];
  for (int32_t c = first; c <= last; ++c) {
    // Testing c > 1 rather than c > first puts a blank between pieces of a row formatted in parts,
    // but none before column 1.
    if (c > 1) *out++ = ' ';
    // NaN and both infinities become the marker text, the same text as the header's NODATA_value.
    if (std::isfinite(cells[c])) {
      out = format_real(cells[c], out);
    } else {
      std::memcpy(out, rows.nodata.data(), rows.nodata.size());
      out += rows.nodata.size();
    }
  }
  return out;
}

bool fail(grid_file& file, std::string& reason) {
  // file.error is read after discarding, since discard_grid_file leaves it as it was.
  discard_grid_file(file);
  reason = std::strerror(file.error);
  return false;
}

}  // namespace

bool write_esri_grid(grid_file& file, const std::string& path, const run_parameters& p, const double* const* grid,
                     int thread_count, std::string& reason) {
  if (!open_grid_file(file, path)) {
    reason = std::strerror(file.error);
    return false;
  }
  if (!write_grid_bytes(file, header_text(p))) return fail(file, reason);

  const std::string nodata = shortest(p.nodata_value);
  const esri_rows rows{grid, nodata};
  // A blank and the longer of a real form and the marker per cell.
  const std::size_t cell_room = 1 + std::max<std::size_t>(real_form_longest, nodata.size());
  const row_text_layout layout{p.nrows, p.ncols, cell_room, real_form_capacity, "\n", false};
  if (!write_rows_in_order(file, layout, format_esri_cells, &rows, thread_count)) return fail(file, reason);
  // Failing here does not discard the file; only the reason is set.
  if (!finish_grid_file(file)) {
    reason = std::strerror(file.error);
    return false;
  }
  return true;
}
