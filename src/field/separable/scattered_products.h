// The separable product for cells scattered over the grid: a second chance
// for the cells whose first bound (the NUFFT's) cannot prove their text,
// before the direct sum. Each cell's sum is sum_l (cos A cos B - sin A sin B)
// over the separable method's own factors (separable_kernel.h), here with
// the modes in the vector lanes, so that a cell costs about 2N / width
// fused operations once its row's and its column's factors exist; and those
// are made once per row and once per column for every cell waiting there,
// a block of modes at a time, so their memory stays small.
//
// Each result carries its own rigorous bound (scattered_products.cpp) and
// is written only where that bound proves the direct sum's text; the
// others are handed back for the direct sum.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "field/separable/separable_error_bound.h"
#include "field/separable/separable_kernel.h"
#include "field/separable/separable_synthesis.h"

// What the products need besides the problem, made once per grid.
struct scattered_product_terms {
  std::vector<double> sin_coef;  // fl(k st) per mode, then zeros to a multiple of the sample period
  std::vector<double> cos_coef;  // fl(k ct), padded the same way
  std::vector<double> phase;     // ph, padded the same way
  const double* column_terms;    // Cx of column c at index c - 1 (separable_side_terms)
  const double* row_terms;       // Cy of row r at index r - 1
  separable_error_bound bound;   // make_scattered_product_bound
};

// The bound's coefficients (scattered_products.cpp) for `chains` lanes;
// the cell's samples are 2 (m / chains) S + m H + (chains - 1) A, its
// chains' samples S, its sums' samples H and its lanes' final sizes A.
// scale multiplies the whole bound: 1 in every run.
separable_error_bound make_scattered_product_bound(const double* phase, int32_t mode_count, int32_t chains,
                                                   double amplitude, double scale);

// The coefficients from p; column_terms and row_terms are only pointed
// to, so they may be filled in afterwards.
scattered_product_terms make_scattered_product_terms(const separable_problem& p, const separable_kernels& k,
                                                     const double* column_terms, const double* row_terms,
                                                     double scale);

// Per thread, kept between calls.
struct scattered_product_scratch {
  std::vector<int32_t> row_slot;     // per row and column: its table's place in this call, or -1
  std::vector<int32_t> column_slot;
  std::vector<int32_t> rows;         // the rows and columns with cells, in order
  std::vector<int32_t> columns;
  std::vector<int32_t> row_of_cell;  // each cell's row's and column's table
  std::vector<int32_t> column_of_cell;
  // A block of modes: per row, then per column, its cosines then its sines.
  std::unique_ptr<double[]> tables;
  std::size_t table_capacity = 0;
  std::vector<double> state;          // per cell: width + 2 doubles (separable_kernels::multiply_add_modes)
  std::vector<std::pair<int32_t, int32_t>> open;  // the cells left unproven
};

// Whether the products are expected to cost less than the direct sums
// they would spare, for `cells` cells spread over `rows` rows and
// `columns` columns.
bool scattered_products_pay(int64_t cells, int64_t rows, int64_t columns);

// For cost models: the expected time per cell and mode, in nanoseconds on
// one core, of settling `cells` refused cells spread over `rows` rows and
// `columns` columns, when a cell left to the direct sum costs direct_cost.
double settling_cost(double cells, double rows, double columns, double direct_cost);

// Writes into p.grid the value of every cell of `cells` (row, column, both
// from 1, in any order) whose text the bound proves; leaves the others in
// `cells`. Returns the count proven.
int64_t prove_by_scattered_products(const separable_problem& p, const separable_kernels& k,
                                    const scattered_product_terms& t,
                                    std::vector<std::pair<int32_t, int32_t>>& cells, scattered_product_scratch& s);
