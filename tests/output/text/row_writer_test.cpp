#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "digits/real_form.h"
#include "output/text/row_writer.h"
#include "field/grid_matrix.h"

namespace {

// Writes a grid of known cells through write_grid_rows and returns the file
// bytes and the console.
struct written_rows {
  std::string file;
  std::string console;
  bool ok;
};

double** known_grid(int32_t nrows, int32_t ncols) {
  double** grid = matrix(1, nrows, 1, ncols);
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = (r * 7919.0 + c) / 3.0 - 1e4;
  }
  return grid;
}

written_rows write_grid(double** grid, int32_t nrows, int32_t ncols, const cell_transform& transform, int threads) {
  char path[] = "/tmp/randgrid-rows-XXXXXX";
  const int fd = mkstemp(path);
  ::close(fd);
  grid_file file;
  EXPECT_TRUE(open_grid_file(file, path));
  ::testing::internal::CaptureStdout();
  const bool ok = write_grid_rows(file, grid, nrows, ncols, transform, threads);
  const std::string console = ::testing::internal::GetCapturedStdout();
  // Read what the writer sent before the close: a failed file is discarded
  // there, and the name keeps its old (empty) file.
  std::ifstream in(file.temporary_path.empty() ? path : file.temporary_path.c_str(), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  close_grid_file(file);
  std::remove(path);
  return {bytes.str(), console, ok};
}

written_rows write_known_grid(int32_t nrows, int32_t ncols, const cell_transform& transform, int threads) {
  double** grid = known_grid(nrows, ncols);
  const written_rows w = write_grid(grid, nrows, ncols, transform, threads);
  free_matrix(grid, 1, nrows, 1, ncols);
  return w;
}

// The row lines as one cell at a time would give them.
std::string expected_text(int32_t nrows, int32_t ncols, const cell_transform& t) {
  std::string text;
  char buffer[real_form_capacity];
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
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
  } table[] = {
      {0, 5}, {5, 0}, {7, 3},
      {300, 1000},                 // many batches of whole rows
      {20000, 0},                  // bare line ends, more than a batch of them
      {2, 16385}, {3, 70000},      // rows longer than a batch, written in pieces
  };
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

TEST(RowWriter, TextsOfTheLongestFormFillTheirRoom) {
  // Every cell 15 bytes long: the buffers hold exactly what the writer
  // reserves, so the address sanitizer sees any cell that runs past it.
  const std::string cell = "-1.2345678e-300\t";
  ASSERT_EQ(cell.size(), static_cast<std::size_t>(real_form_longest) + 1);
  const struct {
    int32_t nrows;
    int32_t ncols;
  } table[] = {{3, 100}, {2, 16385}};
  for (const auto& k : table) {
    double** grid = matrix(1, k.nrows, 1, k.ncols);
    for (int32_t r = 1; r <= k.nrows; ++r) {
      for (int32_t c = 1; c <= k.ncols; ++c) grid[r][c] = -1.2345678e-300;
    }
    const written_rows w = write_grid(grid, k.nrows, k.ncols, {1.0, 0.0, 0}, 2);
    free_matrix(grid, 1, k.nrows, 1, k.ncols);
    std::string row;
    for (int32_t c = 1; c <= k.ncols; ++c) row += cell;
    row += "\r\n";
    std::string expected;
    for (int32_t r = 1; r <= k.nrows; ++r) expected += row;
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.file, expected) << k.nrows << " x " << k.ncols;
    EXPECT_EQ(w.console, std::string(static_cast<std::size_t>(k.nrows), '.'));
  }
}

TEST(RowWriter, DotsFollowTheRowsInTheFileWhenAWriteFails) {
  // Rows of 16384 cells: each row is a batch of its own, sent in one write.
  // A file size limit inside row 3 lets rows 1 and 2 and a part of row 3
  // in: two dots, and the failure's reason.
  const cell_transform transform{1.0, 0.0, 0};
  const std::string expected = expected_text(4, 16384, transform);
  const std::size_t limit = expected.find("\r\n", expected.find("\r\n") + 2) + 2 + 1000;

  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  struct rlimit limited = saved;
  limited.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const written_rows w = write_known_grid(4, 16384, transform, 2);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);

  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.console, "..");
  EXPECT_EQ(w.file, expected.substr(0, limit));
}

TEST(RowWriter, StopsAtTheFirstFailedWrite) {
  double** grid = matrix(1, 4, 1, 3);
  grid_file file;
  ASSERT_TRUE(open_grid_file(file, "/dev/full"));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(write_grid_rows(file, grid, 4, 3, {1.0, 0.0, 0}, 2));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // no row reached the file
  EXPECT_NE(file.error, 0);
  close_grid_file(file);
  free_matrix(grid, 1, 4, 1, 3);
}

}  // namespace
