// A NUFFT synthesis in progress: the grid's plan and terms shared by the
// threads (nufft_job), and each thread's own transform grids, lists of
// refused cells and scratch (nufft_scratch).
#pragma once

#include <fftw3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "field/nufft/nufft_plan.h"
#include "field/nufft/nufft_spread.h"
#include "field/separable/refused_cells.h"
#include "field/separable/scattered_products.h"
#include "field/separable/separable_kernel.h"

namespace nufft {

struct nufft_job {
  const separable_problem* p;
  const separable_kernels* k;
  const nufft_setup* setup;
  fftw_plan plan;
  nufft_spread_fn spread;
  nufft_finish_fn finish;
  std::vector<double> row_terms;  // Cy, padded
  std::vector<double> row_coord;  // Y, padded to whole batches
  double phase_sum = 0.0;         // Phi
  double partial_sum_error = 0.0; // D: the largest |E_l - P*_l| of any cell, in units of the sum
  bool binades = false;           // N < 2^23, D < 1: Part A's S by the partial sums' binades
  scattered_product_terms products;  // the second tier's
  std::vector<double> gap_coefficients;  // st, ct, k, hi, lo, each padded as the products' terms
  argument_gap_terms gaps{};
  std::atomic<int32_t> next_batch{0};
};

// The transforms' grids, aligned for FFTW's vector code. They come from
// aligned_alloc, which reports a failure, not from fftw_malloc, whose
// failure inside FFTW ends the process.
struct fftw_buffer {
  double* data = nullptr;
  fftw_buffer() = default;
  fftw_buffer(fftw_buffer&& o) noexcept : data(std::exchange(o.data, nullptr)) {}
  fftw_buffer& operator=(fftw_buffer&&) = delete;
  ~fftw_buffer() { std::free(data); }
  void obtain(std::size_t doubles) {
    const std::size_t bytes = (doubles * sizeof(double) + 63) / 64 * 64;
    data = static_cast<double*>(std::aligned_alloc(64, bytes));
    if (data == nullptr) throw std::bad_alloc();
  }
};

struct nufft_scratch {
  fftw_buffer grid;           // M points x 16 doubles
  fftw_buffer prefix;         // a copy of it to transform at a group's end
  std::vector<double> compensation;  // the spreading's rounding errors, per point and lane
  std::vector<double> group_sums;  // per row and column: the bound S so far
  std::vector<double> group_ends;  // per group but the last, row and column: the bound on |P*| at its end
  std::vector<double> table;  // N x [8 cos, 8 sin] of the batch's rows
  std::vector<double> strengths;  // N x 16, in spreading order
  std::vector<double> values;     // a row's values, padded to 64
  std::vector<double> bounds;
  std::vector<double> rests;   // a row's bounds without the accumulation term
  std::vector<double> partials;  // a row's Part A sums S
  std::vector<double> at_ends; // a row's bounds on |T*|
  std::vector<double> zeros;
  std::vector<std::pair<int32_t, int32_t>> refused;  // the batch's
  std::vector<std::pair<int32_t, int32_t>> pending;  // refused cells not yet settled
  std::vector<std::pair<int32_t, int32_t>> passed_over;  // those the products are not expected to prove
  scattered_product_scratch products;
  refused_cell_lanes refused_lanes;
};

// Refused cells wait for the second tier in lists of at most this many per
// thread: the more cells share each row's and column's factors, the less
// they cost, and the list and the products' state take some 200 bytes a
// cell.
inline constexpr std::size_t pending_limit = std::size_t{1} << 17;

}  // namespace nufft
