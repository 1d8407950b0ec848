/*
 * Checks that write_grid_rows writes every cell, after the cell_transform, as text followed by a
 * tab, ends each row with CRLF, and prints one dot per row, with the same bytes for one, two or
 * three threads. write_known_grid fills a matrix indexed from 1, writes it to a temporary file and
 * returns the file bytes, the captured console and the writer's result. expected_text rebuilds the
 * same lines one cell at a time as the reference. A second test writes to /dev/full to see the
 * writer stop and record an error.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "output/real_form.h"
#include "output/row_writer.h"
#include "field/grid_matrix.h"

namespace {

// Writes a grid of known cells through write_grid_rows and returns the file
// bytes and the console.
struct written_rows {
  std::string file;
  std::string console;
  bool ok;
};

written_rows write_known_grid(int32_t nrows, int32_t ncols, const cell_transform& transform, int threads) {
  double** grid = matrix(1, nrows, 1, ncols);
  for (int32_t r = 1; r <= nrows; ++r) {
    // Dividing by 3 gives values that need many digits, and the 1e4 offset makes the first rows
    // negative, so a misplaced or misformatted cell changes the bytes.
    for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = (r * 7919.0 + c) / 3.0 - 1e4;
  }
  char path[] = "/tmp/randgrid-rows-XXXXXX";
  // mkstemp only reserves a unique name; the descriptor is closed at once and open_grid_file
  // reopens the path.
  const int fd = mkstemp(path);
  ::close(fd);
  grid_file file;
  EXPECT_TRUE(open_grid_file(file, path));
  ::testing::internal::CaptureStdout();
  const bool ok = write_grid_rows(file, grid, nrows, ncols, transform, threads);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(close_grid_file(file));
  free_matrix(grid, 1, nrows, 1, ncols);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::remove(path);
  return {bytes.str(), console, ok};
}

// The row lines as one cell at a time would give them.
std::string expected_text(int32_t nrows, int32_t ncols, const cell_transform& t) {
  std::string text;
  char buffer[real_form_capacity];
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      // The product and then the sum are rounded as two separate steps; the file must match
      // exactly these two steps.
      double v = t.stand_dev * ((r * 7919.0 + c) / 3.0 - 1e4);
      v = t.average + v;
      text.append(buffer, format_real(v, buffer));
      text += '\t';
    }
    text += "\r\n";
  }
  return text;
}

TEST(RowWriter, SameBytesWhateverThreadsAndRowLength) {
  const cell_transform transform{0.5, 3.0, 0};
  const struct {
    int32_t nrows;
    int32_t ncols;
  } table[] = {{0, 5}, {5, 0}, {7, 3}, {300, 1000}, {3, 70000}};  // the last: rows written in pieces
  for (const auto& k : table) {
    const std::string expected = expected_text(k.nrows, k.ncols, transform);
    for (int threads : {1, 2, 3}) {
      const written_rows w = write_known_grid(k.nrows, k.ncols, transform, threads);
      EXPECT_TRUE(w.ok);
      EXPECT_EQ(w.file, expected) << k.nrows << " x " << k.ncols << ", " << threads << " threads";
      EXPECT_EQ(w.console, std::string(static_cast<std::size_t>(k.nrows), '.'));
    }
  }
}

TEST(RowWriter, StopsAtTheFirstFailedWrite) {
  double** grid = matrix(1, 4, 1, 3);
  grid_file file;
  // /dev/full opens but fails every write with no space left.
  ASSERT_TRUE(open_grid_file(file, "/dev/full"));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(write_grid_rows(file, grid, 4, 3, {1.0, 0.0, 0}, 2));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // no row reached the file
  // The failure leaves a nonzero code in file.error.
  EXPECT_NE(file.error, 0);
  close_grid_file(file);
  free_matrix(grid, 1, 4, 1, 3);
}

}  // namespace
