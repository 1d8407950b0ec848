#include <string>

#include <gtest/gtest.h>

#include "field/chunk_plan.h"
#include "field/grid_matrix.h"

namespace {

TEST(GridMatrix, NewMatrixIsZeroAndRowsFollowThePlan) {
  const struct {
    int32_t nrows;
    int32_t ncols;
  } table[] = {{0, 0}, {1, 1}, {10, 10}, {100, 100}, {7, 300}, {300, 7}};
  for (const auto& k : table) {
    double** m = matrix(1, k.nrows, 1, k.ncols);
    for (int32_t r = 0; r <= k.nrows; ++r) {
      for (int32_t c = 0; c <= k.ncols; ++c) ASSERT_EQ(m[r][c], 0.0) << r << ", " << c;
    }
    // Within a chunk the rows lie back to back.
    for (const chunk& ch : chunk_plan(k.nrows, k.ncols)) {
      for (int32_t r = ch.first_row + 1; r < ch.first_row + ch.row_count; ++r) {
        ASSERT_EQ(m[r], m[r - 1] + k.ncols + 1);
      }
    }
    // Every cell is writable; the sanitizer build checks the bounds.
    for (int32_t r = 0; r <= k.nrows; ++r) {
      for (int32_t c = 0; c <= k.ncols; ++c) m[r][c] = r * 1000.0 + c;
    }
    free_matrix(m, 1, k.nrows, 1, k.ncols);
  }
}

// The refusal's line reaches the run, which prints it and ends with status 1.
TEST(GridMatrix, RefusesRowsTooLongAndBoundsOutsideTheModelWithTheirLine) {
  const auto line_of = [](auto call) {
    try {
      call();
    } catch (const grid_matrix_failure& failure) {
      return std::string(failure.line);
    }
    return std::string("no failure");
  };
  EXPECT_EQ(line_of([] { matrix(1, 0, 1, 268434997); }), "too long grid rows\n");
  EXPECT_EQ(line_of([] { matrix(1, -1, 1, 5); }), "invalid grid matrix bounds in matrix()\n");
  EXPECT_EQ(line_of([] { free_matrix(nullptr, 1, 0, 1, 268434997); }), "too long matrix rows\n");
}

}  // namespace
