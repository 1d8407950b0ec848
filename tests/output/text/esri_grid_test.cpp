/*
 * Checks what write_esri_grid writes: a six-line header of ncols, nrows, corners, cell size and
 * NODATA value, each label padded to thirteen characters, then one line per grid row from row 1
 * down. Cells are separated by single blanks and written in format_real's form, and a NaN or
 * infinite cell is written as the NODATA value. The expected bytes are built here and compared
 * with the file written using one thread and then three.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "cli/run_parameters.h"
#include "field/grid_matrix.h"
#include "output/text/esri_grid.h"
#include "digits/real_form.h"

namespace {

std::string read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(EsriGrid, CellsWhateverThreadsAndRowLength) {
  // Rows longer than a batch of text are formatted in pieces: the blank
  // between two pieces must be there, and only there.
  const struct {
    int32_t nrows;
    int32_t ncols;
  } table[] = {{5, 7}, {3, 16390}};
  for (const auto& k : table) {
    double** grid = matrix(1, k.nrows, 1, k.ncols);
    for (int32_t r = 1; r <= k.nrows; ++r) {
      for (int32_t c = 1; c <= k.ncols; ++c) grid[r][c] = (r * 7919.0 + c) / 3.0 - 1e4;
    }
    // One NaN and one negative infinity, the latter in the very last cell, must both come out as
    // the NODATA text.
    grid[1][2] = std::nan("");
    grid[k.nrows][k.ncols] = -INFINITY;

    run_parameters p;
    p.ncols = k.ncols;
    p.nrows = k.nrows;
    // The header keeps all of 3456789.123, where format_real would round it to 3456789.1.
    p.xll = 3456789.123;
    p.cs = 25;
    p.nodata_value = -9999;
    std::string expected = "ncols        " + std::to_string(k.ncols) + "\nnrows        " + std::to_string(k.nrows) +
                           "\nxllcorner    3456789.123\nyllcorner    0\ncellsize     25\nNODATA_value -9999\n";
    char buffer[real_form_capacity];
    for (int32_t r = 1; r <= k.nrows; ++r) {
      for (int32_t c = 1; c <= k.ncols; ++c) {
        // A blank goes only between cells, never after the last, including where a long row is
        // split into pieces.
        if (c > 1) expected += ' ';
        expected += std::isfinite(grid[r][c]) ? std::string(buffer, format_real(grid[r][c], buffer)) : "-9999";
      }
      expected += '\n';
    }

    char path[] = "/tmp/randgrid-esri-XXXXXX";
    ::close(::mkstemp(path));
    // The same path is written again for the second thread count, so the file must hold only the
    // new bytes and not the first run's as well.
    for (int threads : {1, 3}) {
      std::string reason;
      grid_file file;
      EXPECT_TRUE(write_esri_grid(file, path, p, grid, threads, reason)) << reason;
      EXPECT_TRUE(close_grid_file(file));
      EXPECT_EQ(read_bytes(path), expected) << k.nrows << " x " << k.ncols << ", " << threads << " threads";
    }
    std::remove(path);
    free_matrix(grid, 1, k.nrows, 1, k.ncols);
  }
}

}  // namespace
