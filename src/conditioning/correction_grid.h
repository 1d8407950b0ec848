// The kriging correction m + sum_i alpha_i C(x - x_i) at every cell of a
// grid, for many data at once. Cell by cell that is ncols x nrows x n
// correlations (4e9 for 1,000 data on 2000 x 2000 cells); here the
// correlation is split in two,
//   C = C chi + C (1 - chi),  chi(rho) = erfc((rho - r0) / w) / 2,
// rho the distance in cells, r0 = 6.5 w: the near part, nonzero only
// within 13 w cells of a datum, is summed exactly there; the far part is
// smooth (1 - chi removes any cusp of C at 0), so each datum's weight is
// spread onto the P x P cell positions around it by Lagrange
// interpolation and the far part of every cell comes from one linear
// convolution of those masses with C (1 - chi) at whole-cell lags, by FFT.
// The far part is within some 1e-15 of sum |alpha| of the exact sum.
//
// Every transform is a one-dimensional FFTW plan applied to whole rows,
// then to blocks of columns, the same plan for each, and each cell sums its
// near data in their order: the result does not depend on the thread count.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "conditioning/kriging.h"

// Row r of the corrections (rows from 0, the first the northern one): ncols
// values, column by column. Called once for each row, from the thread that
// computed it, so rows arrive in no particular order.
using correction_row_sink = std::function<void(int32_t row, const double* corrections)>;

// The far kernel's spectrum for one grid. It depends on the correlation and
// the grid's size alone, not on the data: it can be made while the data are
// read and serves every set of weights (the field's and the kriged mean's).
// state is null where its memory or its transforms could not be had.
struct far_kernel_state;
struct far_kernel {
  int32_t ncols = 0;
  int32_t nrows = 0;
  std::shared_ptr<const far_kernel_state> state;
};

// Makes FFTW plans: no other thread may make or destroy any meanwhile.
far_kernel make_far_kernel(const point_correlation& correlation, int32_t ncols, int32_t nrows, int thread_count);

// The grid's cells are at kriging points (c - 1, -(r - 1)) for rows r and
// columns c from 1; row r - 1 of the sink is row r's corrections. Returns
// false, having passed nothing to the sink, where the kernel or the memory
// of the transforms (or FFTW's plans) could not be had.
bool correction_by_transform(const kriging_system& system, const kriging_weights& weights, const far_kernel& kernel,
                             int thread_count, const correction_row_sink& sink);

// The same with a kernel made for the purpose.
bool correction_by_transform(const kriging_system& system, const kriging_weights& weights, int32_t ncols,
                             int32_t nrows, int thread_count, const correction_row_sink& sink);

// The corrections of several sets of weights of one system (an ensemble's
// realizations) at once: set s's rows are, bit for bit, those
// correction_by_transform(system, *weights[s], ...) gives it alone. The
// near part's terms (C chi at each datum's runs), the same for every set,
// are made once for all; each set has its own far part, kept until its rows
// are done: nrows x ncols doubles for each set but one. Where those cannot
// all be had the sets go in smaller groups (the same bits, more time).
// sink(set, row, corrections) as correction_row_sink, for each set and row.
using batch_row_sink = std::function<void(int set, int32_t row, const double* corrections)>;
bool correction_by_transform(const kriging_system& system, const std::vector<const kriging_weights*>& weights,
                             const far_kernel& kernel, int thread_count, const batch_row_sink& sink);

// Gives back FFTW's own memory once no plan is left (at the end of the
// conditioning).
void release_transform_memory();

// The same, cell by cell, exactly: each cell's sum over the data in their
// order (kriging_estimate).
void correction_cell_by_cell(const kriging_system& system, const kriging_weights& weights, int32_t ncols,
                             int32_t nrows, int thread_count, const correction_row_sink& sink);

// The same for several sets of weights at once, each datum's correlation
// at a cell taken once for all the sets.
void correction_cell_by_cell(const kriging_system& system, const std::vector<const kriging_weights*>& weights,
                             int32_t ncols, int32_t nrows, int thread_count, const batch_row_sink& sink);
