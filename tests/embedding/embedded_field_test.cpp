#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "conditioning/point_correlation.h"
#include "embedding/embedded_field.h"
#include "field/grid_matrix.h"
#include "progress/progress_dots.h"

namespace {

// The rows' progress goes nowhere.
class EmbeddedGrid : public ::testing::Test {
 protected:
  progress_scope quiet{[](int64_t) {}, [] {}};
};

covariance_model model_of(covariance_law law, double length, double nugget = 0.0) {
  covariance_model m;
  m.law = law;
  m.map_units = true;
  m.cell_size = 1.0;
  m.length_x = length;
  m.length_y = length;
  if (nugget > 0.0) {
    m.structures = {model_structure{law, 1.0 - nugget, 1.0}};
    m.nugget_share = nugget;
  }
  return m;
}

struct drawn_grid {
  std::vector<double> cells;  // row-major
  std::vector<double> at_data;
  embedding_report report;
};

drawn_grid draw(const covariance_model& m, int32_t ncols, int32_t nrows, int32_t seed,
                const std::vector<double>& columns, const std::vector<double>& rows) {
  embedded_grid_request request;
  request.ncols = ncols;
  request.nrows = nrows;
  request.model = m;
  request.seed = seed;
  request.data_columns = &columns;
  request.data_rows = &rows;
  drawn_grid out;
  double** grid = embedded_grid(request, &out.at_data, out.report);
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) out.cells.push_back(grid[r][c]);
  }
  free_matrix(grid, 1, nrows, 1, ncols);
  return out;
}

// The value given for a datum between cell centres is the field's at the
// datum's own place: over many seeds its variance, and its covariance with
// the cells around it and with another such datum, are the model's. (The
// nearest cell's value has covariance 1 with that cell, and gives the
// cells beside a datum at a corner 2 to 3 times the kriging variance.)
TEST_F(EmbeddedGrid, ADatumBetweenCellsHasTheModelsCovarianceWithTheCells) {
  const struct {
    covariance_model model;
    const char* name;
  } cases[] = {
      {model_of(covariance_law::exponential, 3.0), "exponential"},
      {model_of(covariance_law::gaussian, 6.0), "gaussian, long"},
      {model_of(covariance_law::gaussian, 2.0, 0.3), "gaussian with a nugget"},
  };
  const int32_t n = 8;
  // A cell corner, an edge's midpoint, a point beyond the grid's east edge.
  const std::vector<double> columns = {3.5, 4.5, 8.4};
  const std::vector<double> rows = {2.5, 2.0, 5.3};
  const int fields = 3000;
  for (const auto& c : cases) {
    const point_correlation correlation = make_point_correlation(c.model, 500);
    // Pairs: (datum, cell row, cell column) and (datum, datum).
    const int cells[][3] = {{0, 2, 3}, {0, 3, 4}, {0, 2, 4}, {0, 4, 5}, {1, 2, 4}, {1, 2, 5}, {2, 5, 7}, {2, 4, 7}};
    std::vector<double> cell_sums(std::size(cells), 0.0);
    std::vector<double> variances(columns.size(), 0.0);
    double pair_sum = 0.0;
    for (int f = 0; f < fields; ++f) {
      const drawn_grid g = draw(c.model, n, n, -1 - f, columns, rows);
      for (std::size_t k = 0; k < std::size(cells); ++k) {
        cell_sums[k] += g.at_data[cells[k][0]] * g.cells[cells[k][1] * n + cells[k][2]];
      }
      for (std::size_t d = 0; d < columns.size(); ++d) variances[d] += g.at_data[d] * g.at_data[d];
      pair_sum += g.at_data[0] * g.at_data[1];
    }
    for (std::size_t k = 0; k < std::size(cells); ++k) {
      const int d = cells[k][0];
      const double expected = correlation_at(correlation, cells[k][2] - columns[d], -(cells[k][1] - rows[d]));
      EXPECT_NEAR(cell_sums[k] / fields, expected, 0.06) << c.name << " datum " << d << " cell " << cells[k][1]
                                                         << ", " << cells[k][2];
    }
    for (std::size_t d = 0; d < columns.size(); ++d) EXPECT_NEAR(variances[d] / fields, 1.0, 0.08) << c.name << d;
    EXPECT_NEAR(pair_sum / fields, correlation_at(correlation, columns[1] - columns[0], -(rows[1] - rows[0])), 0.06)
        << c.name;
  }
}

// A datum at a cell centre gives that cell's value; one drawn between cells
// is drawn the same for any thread count.
TEST_F(EmbeddedGrid, DataAtCentresAreTheirCellsAndDrawnOnesRepeat) {
  const covariance_model m = model_of(covariance_law::exponential, 4.0);
  const std::vector<double> columns = {2.0, 1.25, 30.0};
  const std::vector<double> rows = {3.0, 0.5, -4.0};
  const drawn_grid g = draw(m, 6, 5, -9, columns, rows);
  EXPECT_EQ(g.at_data[0], g.cells[3 * 6 + 2]);
  EXPECT_NE(g.at_data[1], g.cells[0 * 6 + 1]);
  const drawn_grid again = draw(m, 6, 5, -9, columns, rows);
  EXPECT_EQ(again.at_data, g.at_data);
  EXPECT_EQ(again.cells, g.cells);
}

// The torus is bounded by the grid: a datum far beyond it does not widen
// the embedded window, nor does a correlation far longer than the grid
// grow the torus with the length; a grid without cells still gives its data
// values.
TEST_F(EmbeddedGrid, TheTorusIsBoundedByTheGrid) {
  const std::vector<double> far_columns = {200000.0};
  const std::vector<double> far_rows = {-3.0};
  const drawn_grid far = draw(model_of(covariance_law::exponential, 3.0), 10, 10, -1, far_columns, far_rows);
  EXPECT_EQ(far.report.size_columns, first_embedding_size(10));
  EXPECT_EQ(far.report.size_rows, first_embedding_size(10));
  EXPECT_TRUE(std::isfinite(far.at_data[0]));
  // Within reach, a datum at a cell centre still widens the window (and is
  // drawn with the grid).
  const std::vector<double> near_columns = {40.0};
  const drawn_grid near = draw(model_of(covariance_law::exponential, 3.0), 10, 10, -1, near_columns, far_rows);
  EXPECT_EQ(near.report.size_columns, first_embedding_size(41));
  EXPECT_EQ(near.report.size_rows, first_embedding_size(13));

  const drawn_grid long_length = draw(model_of(covariance_law::gaussian, 1e6), 7, 1, -1, {}, {});
  EXPECT_LE(long_length.report.size_columns, 2048);
  EXPECT_LE(long_length.report.size_rows, 2048);
  EXPECT_EQ(long_length.cells.size(), 7U);

  for (const auto& [ncols, nrows] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    const std::vector<double> columns = {1.5, 2.0};
    const std::vector<double> rows = {0.5, 1.0};
    const drawn_grid empty = draw(model_of(covariance_law::exponential, 3.0), ncols, nrows, -1, columns, rows);
    ASSERT_EQ(empty.at_data.size(), 2U) << ncols << " x " << nrows;
    EXPECT_TRUE(std::isfinite(empty.at_data[0]) && std::isfinite(empty.at_data[1]));
  }
}

}  // namespace
