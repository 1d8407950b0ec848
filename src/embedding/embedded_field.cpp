#include "embedding/embedded_field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "progress/progress_dots.h"
#include "conditioning/point_correlation.h"
#include "embedding/circulant_embedding.h"
#include "field/grid_matrix.h"

namespace {

// The memory the machine has: an embedding larger than this, with the grid
// beside it, could only be had by the system's killing the process.
int64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return INT64_MAX;
  return static_cast<int64_t>(pages) * page_size;
}

// The cell whose centre is nearest to a position (a position halfway takes
// the cell east or south of it).
double nearest_cell(double position) { return std::floor(position + 0.5); }

// Windows beyond this many cells a side are refused as too large for any
// memory (the embedding would need 32 times as many bytes squared).
constexpr double widest_window = 1e9;

// The failure's line lives on while the failure is handled.
std::string failure_line;

[[noreturn]] void fail_memory(double** grid, int32_t nrows, int32_t ncols, int64_t m1, int64_t m2) {
  if (grid != nullptr) free_matrix(grid, 1, nrows, 1, ncols);
  char line[160];
  const double megabytes = static_cast<double>(m1) * static_cast<double>(2 * (m2 / 2 + 1)) * 8.0 / 1e6;
  std::snprintf(line, sizeof line,
                "memory allocation error in embedded_grid(): the circulant embedding of %lld x %lld cells needs %.0f "
                "MB\n",
                static_cast<long long>(m2), static_cast<long long>(m1), megabytes);
  failure_line = line;
  throw grid_matrix_failure{failure_line.c_str()};
}

}  // namespace

double** embedded_grid(const embedded_grid_request& request, std::vector<double>* data_values,
                       embedding_report& report) {
  report = embedding_report{};
  const int32_t ncols = request.ncols;
  const int32_t nrows = request.nrows;
  if (ncols < 1 || nrows < 1) {
    double** grid = matrix(1, nrows, 1, nrows < 1 ? 0 : ncols);
    for (int32_t r = 1; r <= nrows; ++r) print_progress_dots(1);
    end_progress_line();
    return grid;
  }
  double** grid = matrix(1, nrows, 1, ncols);

  // The window: the grid, widened to every datum's cell.
  double west = 0.0;
  double north = 0.0;
  double east = ncols - 1;
  double south = nrows - 1;
  const std::size_t data = request.data_columns != nullptr ? request.data_columns->size() : 0;
  for (std::size_t i = 0; i < data; ++i) {
    const double c = nearest_cell((*request.data_columns)[i]);
    const double r = nearest_cell((*request.data_rows)[i]);
    west = std::min(west, c);
    east = std::max(east, c);
    north = std::min(north, r);
    south = std::max(south, r);
  }
  const double columns = east - west + 1.0;
  const double rows = south - north + 1.0;
  if (!(columns <= widest_window) || !(rows <= widest_window)) {
    fail_memory(grid, nrows, ncols, first_embedding_size(static_cast<int64_t>(std::min(rows, widest_window))),
                first_embedding_size(static_cast<int64_t>(std::min(columns, widest_window))));
  }

  embedding_request e;
  // Lengths in cells as the spectral field has them: N - 1 cell widths in
  // the original units, N = max(ncols, nrows, 500).
  const int32_t span = std::max({ncols, nrows, int32_t{500}});
  e.correlation = make_point_correlation(request.model, span);
  e.rows = static_cast<int64_t>(rows);
  e.columns = static_cast<int64_t>(columns);
  e.seed = request.seed;
  e.thread_count = request.thread_count;
  const int64_t grid_bytes = (static_cast<int64_t>(nrows) + 1) * (static_cast<int64_t>(ncols) + 1) * 8;
  e.most_bytes = std::max<int64_t>(0, physical_memory_bytes() - grid_bytes);

  const auto first_column = static_cast<int64_t>(west);
  const auto first_row = static_cast<int64_t>(north);
  std::vector<int64_t> data_row(data);
  std::vector<int64_t> data_column(data);
  for (std::size_t d = 0; d < data; ++d) {
    data_row[d] = static_cast<int64_t>(nearest_cell((*request.data_rows)[d]));
    data_column[d] = static_cast<int64_t>(nearest_cell((*request.data_columns)[d]));
  }
  if (data_values != nullptr) data_values->assign(data, 0.0);
  // The rows' progress may end the run by throwing (progress_dots.h): the
  // grid goes with it.
  bool made = false;
  try {
    made = embed_field(e, report, [&](int64_t i, const double* values) {
      const int64_t r = first_row + i;  // r - 1 of the grid
      for (std::size_t d = 0; d < data; ++d) {
        if (data_row[d] == r && data_values != nullptr) (*data_values)[d] = values[data_column[d] - first_column];
      }
      if (r < 0 || r >= nrows) return;
      double* row = grid[r + 1];
      const double* from = values - first_column;
      for (int32_t c = 0; c < ncols; ++c) row[c + 1] = from[c];
      print_progress_dots(1);
    });
  } catch (...) {
    free_matrix(grid, 1, nrows, 1, ncols);
    throw;
  }
  if (!made) fail_memory(grid, nrows, ncols, report.size_rows, report.size_columns);
  end_progress_line();
  return grid;
}

std::string embedding_warning(const embedding_report& report) {
  char line[320];
  std::snprintf(line, sizeof line,
                "warning: synthesis=embedding: the circulant embedding of %lld x %lld cells is not nonnegative "
                "definite even at its largest size; its negative eigenvalues are set to 0, a share of %.2g of the "
                "variance\n",
                static_cast<long long>(report.size_columns), static_cast<long long>(report.size_rows),
                report.negative_share);
  return line;
}
