#include "field/grid_matrix.h"

#include <cstdio>
#include <cstdlib>

#include "field/chunk_plan.h"
#include "memory/page_blocks.h"

namespace {

[[noreturn]] void fail(const char* line) { throw grid_matrix_failure{line}; }

bool row_guard_holds(int32_t col_hi) {
  return 8 * static_cast<int64_t>(col_hi) + 32 <= static_cast<int64_t>(chunk_byte_budget);
}

// Large blocks come in 2 MB pages where they can (page_blocks.h), others
// from calloc; both are zero-filled. The release asks which it was, so
// that it does not depend on the size: a grid without rows is released
// with bounds other than those it was made with.
double* obtain_block(std::size_t bytes) {
  if (bytes >= page_block_least) {
    if (void* block = obtain_page_block(bytes)) return static_cast<double*>(block);
  }
  return static_cast<double*>(std::calloc(bytes / sizeof(double), sizeof(double)));
}

void release_block(double* block) {
  if (!release_page_block(block)) std::free(block);
}

}  // namespace

double** matrix(int32_t /*row_lo*/, int32_t row_hi, int32_t /*col_lo*/, int32_t col_hi) {
  if (!row_guard_holds(col_hi)) fail("too long grid rows\n");
  // Negative bounds and oversized grids would make the plan meaningless;
  // they are refused before anything is obtained.
  if (!matrix_bounds_valid(row_hi, col_hi)) fail("invalid grid matrix bounds in matrix()\n");

  const std::size_t width = static_cast<std::size_t>(col_hi) + 1;
  auto** table = static_cast<double**>(std::calloc(static_cast<std::size_t>(row_hi) + 1, sizeof(double*)));
  if (table == nullptr) fail("memory allocation error 1 in matrix()\n");

  // Fresh mappings are zero pages, so there is no separate clearing pass.
  for (const chunk& c : chunk_plan(row_hi, col_hi)) {
    double* block = obtain_block(static_cast<std::size_t>(c.row_count) * width * sizeof(double));
    if (block == nullptr) {
      for (const chunk& made : chunk_plan(row_hi, col_hi)) {
        if (made.first_row == c.first_row) break;
        release_block(table[made.first_row]);
      }
      std::free(static_cast<void*>(table));
      fail("memory allocation error 2 in matrix()\n");
    }
    table[c.first_row] = block;
    for (int32_t r = c.first_row + 1; r < c.first_row + c.row_count; ++r) table[r] = table[r - 1] + width;
  }
  return table;
}

void free_matrix(double** m, int32_t /*row_lo*/, int32_t row_hi, int32_t /*col_lo*/, int32_t col_hi) {
  if (!row_guard_holds(col_hi)) fail("too long matrix rows\n");
  for (const chunk& c : chunk_plan(row_hi, col_hi)) release_block(m[c.first_row]);
  std::free(static_cast<void*>(m));
}
