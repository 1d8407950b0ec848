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
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "conditioning/kriging.h"
#include "field/page_blocks.h"

// Doubles whose vector leaves them unset when it grows: the cells are all
// written (by the threads, each its own rows) before they are read, and a
// serial zero fill would also be the first, slow, touch of every page.
// Large vectors take 2 MB pages where the system offers them.
template <class T>
struct unset_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = unset_allocator<U>;
  };
  unset_allocator() = default;
  template <class U>
  unset_allocator(const unset_allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n * sizeof(T) >= page_block_least) {
      if (void* block = obtain_page_block(n * sizeof(T))) return static_cast<T*>(block);
    }
    return std::allocator<T>::allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!release_page_block(p)) std::allocator<T>::deallocate(p, n);
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using cell_corrections = std::vector<double, unset_allocator<double>>;

// The grid's cells are at kriging points (c - 1, -(r - 1)) for rows r and
// columns c from 1. Fills out[(r - 1) * ncols + (c - 1)] with the
// correction. Returns false, having computed nothing, where the memory of
// the transforms (or FFTW's plans) cannot be had; the caller then sums
// cell by cell.
bool correction_by_transform(const kriging_system& system, const kriging_weights& weights, int32_t ncols,
                             int32_t nrows, int thread_count, cell_corrections& out);

// The same, cell by cell, exactly: each cell's sum over the data in their
// order (kriging_estimate).
void correction_cell_by_cell(const kriging_system& system, const kriging_weights& weights, int32_t ncols,
                             int32_t nrows, int thread_count, cell_corrections& out);
