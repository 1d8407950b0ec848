/*
 * Adapts the grid to the ordered row writer: write_grid_rows packs the grid and transform into a
 * grid_rows context, and format_grid_cells, called from worker threads, transforms and formats one
 * row's cells through it.
 */
#include "output/text/row_writer.h"

#include "output/text/ordered_row_text.h"

namespace {

struct grid_rows {
  double** grid;
  cell_transform transform;
};

char* format_grid_cells(const void* context, int32_t row, int32_t first, int32_t last, char* out) {
  const auto& rows = *static_cast<const grid_rows*>(context);
  // The writer passes 1-based rows, 1..nrows, so grid[row] is used as given.
  return transform_and_format_cells(rows.grid[row], first, last, rows.transform, out);
}

}  // namespace

bool write_grid_rows(grid_file& file, double** grid, int32_t nrows, int32_t ncols, const cell_transform& transform,
                     int thread_count, bool progress_dots) {
  const grid_rows rows{grid, transform};
  const row_text_layout layout{nrows, ncols, cell_text_room, real_form_capacity, "\r\n", progress_dots};
  return write_rows_in_order(file, layout, format_grid_cells, &rows, thread_count);
}
