// The grid by circulant embedding (circulant_embedding.h): the field at
// every cell centre, exact in law for any model of covariance_model.h,
// turned and in map units, from the run's seed. Conditioning takes the
// field's value at a datum at a cell centre from that cell (one outside the
// grid but within reach of it widens the embedded window to its cell, so
// its value is drawn jointly with the grid's); every other datum's value is
// drawn from its law given the cells nearest it (between_cells.h), so that
// data far away cost no larger torus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conditioning/correlation_table.h"
#include "embedding/circulant_embedding.h"
#include "field/modes/covariance_model.h"

struct embedded_grid_request {
  int32_t ncols = 0;
  int32_t nrows = 0;
  covariance_model model;
  int32_t seed = 0;  // the run's seed as the words give it
  int thread_count = 1;
  // Positions of data in cells (column c - 1 eastward and row r - 1
  // southward from the first cell's centre, fractional); their values are
  // wanted in data_values.
  const std::vector<double>* data_columns = nullptr;
  const std::vector<double>* data_rows = nullptr;
};

// What every field of a request shares whatever its seed: the spectrum of
// its torus and the correlation its between data are drawn with. Made once
// (throwing grid_matrix_failure where the torus cannot be had, as
// embedded_grid does), it is only read by the fields drawn from it.
struct embedded_grid_setup {
  embedding_spectrum spectrum;
  correlation_table table;
};
std::shared_ptr<const embedded_grid_setup> plan_embedded_grid(const embedded_grid_request& request);

// Fills rows 1..nrows, columns 1..ncols of a new grid matrix (released with
// free_matrix) with the field of mean 0 and variance 1, reporting the rows'
// progress, and data_values (if given) with the field at each datum (a
// grid without cells too: its data are drawn from their own law).
// report receives the torus used and the share of the variance in the
// negative eigenvalues set to 0 (0 when none was). Where the embedding's
// memory cannot be had it throws grid_matrix_failure with the line that
// says so.
// With setup (plan_embedded_grid of a request that differs at most in its
// seed), the torus's spectrum is taken from it rather than made: the same
// rows, bit for bit.
double** embedded_grid(const embedded_grid_request& request, std::vector<double>* data_values,
                       embedding_report& report, const embedded_grid_setup* setup = nullptr);

// The warning line for an embedding whose negative eigenvalues were set to
// 0, naming their share of the variance.
std::string embedding_warning(const embedding_report& report);
