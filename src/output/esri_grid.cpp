/*
 * Writes a grid as Esri ASCII text: a header of six keyed lines, then one line per row with its
 * cells separated by spaces. Text is sent in pieces of about 1 MB through a grid_file, and
 * close_grid_file finishes and places the file at the end.
 */
#include "output/esri_grid.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "output/grid_file.h"
#include "output/real_form.h"

namespace {

// The text is sent in pieces of about this size: few writes for many short
// rows, and a very long row is never held as text at once.
constexpr std::size_t piece_bytes = 1 << 20;

// std::to_chars with no precision gives the shortest text that reads back to the same double, for
// example 0.1 as "0.1".
std::string shortest(double v) {
  char text[real_form_capacity];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string header_text(const run_parameters& p) {
  std::string text;
  const auto line = [&text](const char* key, const std::string& value) {
    text += key;
    text += value;
    text += '\n';
  };
  // Keys are padded to 13 columns so that the values line up.
  line("ncols        ", std::to_string(p.ncols));
  line("nrows        ", std::to_string(p.nrows));
  line("xllcorner    ", shortest(p.xll));
  line("yllcorner    ", shortest(p.yll));
  line("cellsize     ", shortest(p.cs));
  line("NODATA_value ", shortest(p.nodata_value));
  return text;
}

// The error is already set, so close_grid_file does not place the file; the reason is the text of
// that error.
bool fail(grid_file& file, std::string& reason) {
  close_grid_file(file);
  reason = std::strerror(file.error);
  return false;
}

}  // namespace

bool write_esri_grid(const std::string& path, const run_parameters& p, const double* const* grid,
                     std::string& reason) {
  grid_file file;
  if (!open_grid_file(file, path)) {
    reason = std::strerror(file.error);
    return false;
  }
  if (!write_grid_bytes(file, header_text(p))) return fail(file, reason);

  const std::string nodata = shortest(p.nodata_value);
  std::string text;
  for (int32_t r = 1; r <= p.nrows; ++r) {
    const double* row = grid[r];
    for (int32_t c = 1; c <= p.ncols; ++c) {
      if (c > 1) text += ' ';
      // A NaN or infinite cell is written as the NODATA value's text.
      if (std::isfinite(row[c])) {
        char value[real_form_capacity];
        text.append(value, format_real(row[c], value));
      } else {
        text += nodata;
      }
      // Checked after each cell as well as each row, so a very long row is sent in pieces.
      if (text.size() >= piece_bytes) {
        if (!write_grid_bytes(file, text)) return fail(file, reason);
        text.clear();
      }
    }
    text += '\n';
    if (text.size() >= piece_bytes) {
      if (!write_grid_bytes(file, text)) return fail(file, reason);
      text.clear();
    }
  }
  // Sends the last piece, which may be only the final newline.
  if (!write_grid_bytes(file, text)) return fail(file, reason);
  // Finishing can still fail at the flush, close or rename, and that error is reported too.
  if (!close_grid_file(file)) {
    reason = std::strerror(file.error);
    return false;
  }
  return true;
}
