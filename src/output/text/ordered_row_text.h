// Formats the text of grid rows on several threads and writes it to a file
// in row order while later rows are still being formatted.
//
// The rows are cut into batches of about 16384 cells (whole rows, or pieces
// of a row longer than that), each formatted by one thread into a buffer of
// its own; the batches go to the file in order, each in one write, by
// whichever thread holds the turn to write, while the other threads format
// the next batches. The file only ever receives whole batches in order, so
// its bytes do not depend on the thread count, and every row for which a
// progress dot was printed is in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "output/files/grid_file.h"

// Writes the text of cells first..last (1-based, first <= last) of row
// `row` at out, where (last - first + 1) * cell_room + scratch_room bytes
// are free, and returns the end of the text. Called from several threads at once, for
// different rows or pieces; it must not throw.
using format_row_cells = char* (*)(const void* context, int32_t row, int32_t first, int32_t last, char* out);

struct row_text_layout {
  int32_t nrows;
  int32_t ncols;
  std::size_t cell_room;     // bytes a cell's text may take
  std::size_t scratch_room;  // bytes past the last cell's text format may overwrite
  std::string_view row_end;  // written after the last cell of each row
  bool progress_dots;        // print "." on standard output once a row is in the file
};

// Writes rows 1..nrows through `format`. Returns false when a write fails
// (file.error keeps its reason) or a buffer cannot be obtained (file.error
// is ENOMEM; nothing is written then). Threads that cannot be started
// leave the work to fewer threads, with the same bytes.
bool write_rows_in_order(grid_file& file, const row_text_layout& layout, format_row_cells format,
                         const void* context, int thread_count);
