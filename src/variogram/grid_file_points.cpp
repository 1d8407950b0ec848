/*
 * Reads a tab-separated grid file into measured points. Six fixed-width header lines give the
 * column and row counts, the lower-left corner, the cell size and the no-data value, and then each
 * line holds one row, the northern row first. looks_like_grid_file checks only the first three
 * keys, so a caller can test a path cheaply before read_grid_file_points parses the whole file.
 * Each kept cell becomes a point at its centre. The optional lattice records that cell's column
 * and row, with one entry per added point in the same order.
 */
#include "variogram/grid_file_points.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "conditioning/measured_points.h"

namespace {

constexpr const char* header_keys[6] = {"ncols        ", "nrows        ", "xll          ",
                                        "yll          ", "cs           ", "nodata_value "};

}  // namespace

bool looks_like_grid_file(const std::string& path) {
  // The first three keys: an Esri ASCII grid starts with "ncols" too, but
  // its third line is "xllcorner" or "xllcenter".
  std::ifstream file(path, std::ios::binary);
  std::string line;
  for (int k = 0; k < 3; ++k) {
    // A short or unreadable file also fails here, because getline then returns false.
    if (!std::getline(file, line) || line.compare(0, 13, header_keys[k]) != 0) return false;
  }
  return true;
}

bool read_grid_file_points(const std::string& path, std::vector<measured_point>& points, std::string& reason,
                           point_lattice* lattice) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    reason = std::strerror(errno);
    return false;
  }
  double header[6] = {};
  std::string line;
  for (int k = 0; k < 6; ++k) {
    if (!std::getline(file, line) || line.compare(0, 13, header_keys[k]) != 0) {
      // Names the key without its padding blanks, for example "ncols" for the first line.
      reason = "line " + std::to_string(k + 1) + " is not the header's \"" + std::string(header_keys[k], 0,
                                                                                            std::strcspn(header_keys[k], " ")) +
               "\" line";
      return false;
    }
    // Drops the carriage return of a CRLF line end before the number is read.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!read_finite_number(line.substr(13), header[k])) {
      reason = "line " + std::to_string(k + 1) + " holds no number after its key";
      return false;
    }
  }
  // These casts truncate. The check below compares them back with the header, so a count such as
  // 12.5 or a negative count is refused.
  const auto ncols = static_cast<long long>(header[0]);
  const auto nrows = static_cast<long long>(header[1]);
  const double xll = header[2], yll = header[3], cs = header[4], nodata = header[5];
  if (ncols < 0 || nrows < 0 || static_cast<double>(ncols) != header[0] || static_cast<double>(nrows) != header[1] ||
      !(cs > 0.0)) {
    reason = "the header's ncols, nrows or cs cannot place cells";
    return false;
  }
  if (lattice != nullptr) {
    *lattice = point_lattice{};
    lattice->dx = cs;
    lattice->dy = -cs;  // the first row is the northern one
    lattice->columns = ncols;
    lattice->rows = nrows;
  }
  for (long long r = 1; r <= nrows; ++r) {
    if (!std::getline(file, line)) {
      reason = "the file ends before row " + std::to_string(r);
      return false;
    }
    std::size_t at = 0;
    long long c = 0;
    while (true) {
      // Each cell ends with a tab, so a row of ncols cells holds ncols tabs. Any text after the
      // last tab is not read as a cell.
      const std::size_t tab = line.find('\t', at);
      if (tab == std::string::npos) break;
      double value = 0.0;
      const std::string text = line.substr(at, tab - at);
      if (!read_finite_number(text, value)) {
        if (text != "nan" && text != "inf" && text != "-inf") {
          reason = "line " + std::to_string(r + 6) + " column " + std::to_string(c + 1) + " is not a number";
          return false;
        }
        value = nodata;  // a cell that is not finite says nothing
      }
      ++c;
      if (value != nodata) {
        // At this point c counts the current cell from 1, so the centre lies half a cell left of
        // the cell's right edge. With xll 100 and cs 10, the first cell sits at x 105. Rows count
        // from the north, so with nrows 3, row 1 sits at yll + 25.
        points.push_back({xll + (static_cast<double>(c) - 0.5) * cs,
                          yll + (static_cast<double>(nrows - r) + 0.5) * cs, value});
        if (lattice != nullptr) {
          lattice->column.push_back(static_cast<int32_t>(c - 1));
          lattice->row.push_back(static_cast<int32_t>(r - 1));
        }
      }
      at = tab + 1;
    }
    // A row with too few or too many tab-ended cells rejects the whole file, even if earlier
    // points were already appended.
    if (c != ncols) {
      reason = "line " + std::to_string(r + 6) + " holds " + std::to_string(c) + " cells, not " + std::to_string(ncols);
      return false;
    }
  }
  return true;
}
