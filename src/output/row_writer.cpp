#include "output/row_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Cells formatted before the text goes to the file: bounds the text held in
// memory (about 33 bytes a cell) however large the grid.
constexpr int64_t cells_per_batch = 1 << 16;

void print_dot() {
  std::fputc('.', stdout);
  std::fflush(stdout);
}

// Rows longer than a batch: formatted and written in pieces by one thread.
bool write_long_row(grid_file& file, double* row, int32_t ncols, const cell_transform& transform,
                    std::string& text) {
  for (int64_t first = 1; first <= ncols; first += cells_per_batch) {
    const auto last = static_cast<int32_t>(std::min<int64_t>(first + cells_per_batch - 1, ncols));
    text.clear();
    transform_and_format_cells(row, static_cast<int32_t>(first), last, transform, text);
    if (!write_grid_bytes(file, text)) return false;
  }
  return write_grid_bytes(file, "\r\n");
}

// Formats rows first..last into texts[0..], shared among threads.
void format_batch(double** grid, int32_t first, int32_t last, int32_t ncols, const cell_transform& transform,
                  std::vector<std::string>& texts, int thread_count) {
  std::atomic<bool> out_of_memory{false};
  std::atomic<int32_t> next{first};
  auto work = [&] {
    try {
      for (int32_t r = next++; r <= last; r = next++) {
        std::string& text = texts[static_cast<std::size_t>(r - first)];
        text.clear();
        transform_and_format_cells(grid[r], 1, ncols, transform, text);
        text.append("\r\n");
      }
    } catch (const std::bad_alloc&) {
      out_of_memory = true;  // a helper thread must not end the process
      next = last + 1;
    }
  };
  std::vector<std::thread> helpers;
  for (int i = 1; i < thread_count && i <= last - first; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads are slower, never different
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  work();
  for (std::thread& h : helpers) h.join();
  if (out_of_memory) throw std::bad_alloc();
}

bool write_rows(grid_file& file, double** grid, int32_t nrows, int32_t ncols, const cell_transform& transform,
                int thread_count) {
  const int64_t cells_per_row = std::max<int32_t>(ncols, 1);
  if (cells_per_row > cells_per_batch) {
    std::string text;
    for (int32_t r = 1; r <= nrows; ++r) {
      if (!write_long_row(file, grid[r], ncols, transform, text)) return false;
      print_dot();
    }
    return true;
  }
  const auto rows_per_batch = static_cast<int32_t>(std::min<int64_t>(cells_per_batch / cells_per_row, nrows));
  std::vector<std::string> texts(static_cast<std::size_t>(std::max(rows_per_batch, 0)));
  for (int32_t first = 1; first <= nrows; first += rows_per_batch) {
    const int32_t last = std::min(first + rows_per_batch - 1, nrows);
    format_batch(grid, first, last, ncols, transform, texts, thread_count);
    for (int32_t r = first; r <= last; ++r) {
      // One write per row: the file holds every finished line at any moment.
      if (!write_grid_bytes(file, texts[static_cast<std::size_t>(r - first)])) return false;
      print_dot();
    }
  }
  return true;
}

}  // namespace

bool write_grid_rows(grid_file& file, double** grid, int32_t nrows, int32_t ncols, const cell_transform& transform,
                     int thread_count) {
  try {
    return write_rows(file, grid, nrows, ncols, transform, thread_count);
  } catch (const std::bad_alloc&) {
    file.error = ENOMEM;  // text that cannot be held is a write that cannot be made
    return false;
  }
}
