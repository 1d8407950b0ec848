#include "embedding/embedded_field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "progress/progress_dots.h"
#include "conditioning/point_correlation.h"
#include "embedding/between_cells.h"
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

// The failure's line lives on while the failure is handled.
thread_local std::string failure_line;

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

namespace {

// The embedded window: the grid, widened to every datum at a cell centre
// within reach of it (the grid's larger side, and at least 256 cells,
// beyond each edge): that datum's value is drawn with the grid's. Every
// other datum is drawn afterwards from its law given the cells nearest it
// (between_cells.h), so data far away cost no torus.
struct embedding_window {
  bool no_cells = false;
  int64_t rows = 0;
  int64_t columns = 0;
  int64_t first_row = 0;  // of the window, in the grid's rows and columns from 0
  int64_t first_column = 0;
  std::vector<int64_t> data_row;  // the window's cell of each datum at one, else -1
  std::vector<int64_t> data_column;
  std::vector<std::size_t> between_index;  // the other data, with the cells they are drawn given
  std::vector<point_between_cells> between;
};

embedding_window window_of(const embedded_grid_request& request) {
  embedding_window w;
  const int32_t ncols = request.ncols;
  const int32_t nrows = request.nrows;
  w.no_cells = ncols < 1 || nrows < 1;
  const std::size_t data = request.data_columns != nullptr ? request.data_columns->size() : 0;
  const double reach = std::max({ncols, nrows, int32_t{256}});
  std::vector<bool> at_window_cell(data, false);
  double west = 0.0;
  double north = 0.0;
  double east = ncols - 1;
  double south = nrows - 1;
  for (std::size_t i = 0; i < data && !w.no_cells; ++i) {
    const double c = (*request.data_columns)[i];
    const double r = (*request.data_rows)[i];
    if (c != nearest_cell(c) || r != nearest_cell(r)) continue;
    if (!(c >= -reach && c <= ncols - 1 + reach && r >= -reach && r <= nrows - 1 + reach)) continue;
    at_window_cell[i] = true;
    west = std::min(west, c);
    east = std::max(east, c);
    north = std::min(north, r);
    south = std::max(south, r);
  }
  w.columns = w.no_cells ? int64_t{0} : static_cast<int64_t>(east - west + 1.0);
  w.rows = w.no_cells ? int64_t{0} : static_cast<int64_t>(south - north + 1.0);
  w.first_column = static_cast<int64_t>(west);
  w.first_row = static_cast<int64_t>(north);
  w.data_row.assign(data, -1);
  w.data_column.assign(data, -1);
  for (std::size_t d = 0; d < data; ++d) {
    const double c = (*request.data_columns)[d] - west;
    const double r = (*request.data_rows)[d] - north;
    if (at_window_cell[d]) {
      w.data_row[d] = static_cast<int64_t>(r);
      w.data_column[d] = static_cast<int64_t>(c);
      continue;
    }
    point_between_cells p;
    p.row = r;
    p.column = c;
    p.block = nearest_block(r, c, w.rows, w.columns);
    p.cells.resize(static_cast<std::size_t>(p.block.rows * p.block.columns));
    w.between_index.push_back(d);
    w.between.push_back(std::move(p));
  }
  return w;
}

// Lengths in cells as the spectral field has them: N - 1 cell widths in
// the original units, N = max(ncols, nrows, 500).
point_correlation correlation_of(const embedded_grid_request& request) {
  const int32_t span = std::max({request.ncols, request.nrows, int32_t{500}});
  return make_point_correlation(request.model, span);
}

embedding_request torus_request(const embedded_grid_request& request, const embedding_window& w,
                                const point_correlation& correlation) {
  embedding_request e;
  e.correlation = correlation;
  e.rows = w.rows;
  e.columns = w.columns;
  e.seed = request.seed;
  e.thread_count = request.thread_count;
  const int64_t grid_bytes =
      (static_cast<int64_t>(request.nrows) + 1) * (static_cast<int64_t>(request.ncols) + 1) * 8;
  e.most_bytes = std::max<int64_t>(0, physical_memory_bytes() - grid_bytes);
  return e;
}

}  // namespace

std::shared_ptr<const embedded_grid_setup> plan_embedded_grid(const embedded_grid_request& request) {
  auto setup = std::make_shared<embedded_grid_setup>();
  const embedding_window w = window_of(request);
  setup->table = make_correlation_table(correlation_of(request));
  if (w.no_cells) return setup;
  embedding_request e = torus_request(request, w, setup->table.source);
  e.table = &setup->table;
  embedding_report report;
  if (!make_embedding_spectrum(e, report, setup->spectrum)) {
    fail_memory(nullptr, request.nrows, request.ncols, report.size_rows, report.size_columns);
  }
  return setup;
}

double** embedded_grid(const embedded_grid_request& request, std::vector<double>* data_values,
                       embedding_report& report, const embedded_grid_setup* setup) {
  report = embedding_report{};
  const int32_t ncols = request.ncols;
  const int32_t nrows = request.nrows;
  const point_correlation correlation = correlation_of(request);
  embedding_window w = window_of(request);
  if (data_values != nullptr) data_values->assign(w.data_row.size(), 0.0);

  double** grid = matrix(1, nrows, 1, nrows < 1 ? 0 : ncols);
  if (w.no_cells) {
    for (int32_t r = 1; r <= nrows; ++r) print_progress_dots(1);
    end_progress_line();
  } else {
    const embedding_request e = torus_request(request, w, correlation);
    // The rows' progress may end the run by throwing (progress_dots.h): the
    // grid goes with it.
    bool made = false;
    try {
      const auto sink = [&](int64_t i, const double* values) {
        if (data_values != nullptr) {
          for (std::size_t d = 0; d < w.data_row.size(); ++d) {
            if (w.data_row[d] == i) (*data_values)[d] = values[w.data_column[d]];
          }
          for (point_between_cells& p : w.between) {
            const int64_t k = i - p.block.first_row;
            if (k < 0 || k >= p.block.rows) continue;
            std::copy(values + p.block.first_column, values + p.block.first_column + p.block.columns,
                      p.cells.begin() + k * p.block.columns);
          }
        }
        const int64_t r = w.first_row + i;  // r - 1 of the grid
        if (r < 0 || r >= nrows) return;
        double* row = grid[r + 1];
        const double* from = values - w.first_column;
        for (int32_t c = 0; c < ncols; ++c) row[c + 1] = from[c];
        print_progress_dots(1);
      };
      made = setup != nullptr ? embed_field(e, setup->spectrum, report, sink) : embed_field(e, report, sink);
    } catch (...) {
      free_matrix(grid, 1, nrows, 1, ncols);
      throw;
    }
    if (!made) fail_memory(grid, nrows, ncols, report.size_rows, report.size_columns);
    end_progress_line();
  }
  if (data_values != nullptr && !w.between.empty()) {
    try {
      const correlation_table own_table = setup != nullptr ? correlation_table{} : make_correlation_table(correlation);
      const std::vector<double> drawn =
          draw_between_cells(w.between, setup != nullptr ? setup->table : own_table, request.seed);
      for (std::size_t k = 0; k < w.between.size(); ++k) (*data_values)[w.between_index[k]] = drawn[k];
    } catch (...) {
      free_matrix(grid, 1, nrows, 1, ncols);
      throw;
    }
  }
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
