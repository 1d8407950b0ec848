/*
 * Computes, for every lattice lag within reach, the number of point pairs and the sum of their
 * squared differences. It transforms three planes (per-node counts, value sums and squared-value
 * sums), combines their spectra and transforms back only the rows that are needed. smooth_length
 * picks plane sizes whose only prime factors are small. plane_transforms holds the FFTW plans and
 * splits each pass into fixed blocks of 16 rows or columns, which share_item_ranges spreads over
 * threads. The planes live in fftw_malloc memory that fftw_deleter releases.
 */
#include "variogram/lag_map.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include <fftw3.h>

#include "threads/worker_threads.h"
#include "threads/library_set_up.h"

namespace {

// Rows and columns per transform call: fixed, so that every row and column
// is transformed by the same plan whatever the thread count, and block
// offsets keep the alignment the plans were made with.
constexpr int64_t block = 16;

// The least length at or above n whose only prime factors are 2, 3, 5 and 7.
int64_t smooth_length(int64_t n) {
  // A zero or negative n gives 1. With n 11 the loop rejects 11 and stops at 12 = 2 · 2 · 3.
  for (int64_t m = std::max<int64_t>(n, 1);; ++m) {
    int64_t k = m;
    for (const int64_t p : {2, 3, 5, 7}) {
      while (k % p == 0) k /= p;
    }
    if (k == 1) return m;
  }
}

struct fftw_deleter {
  void operator()(double* p) const { fftw_free(p); }
};
using plane_memory = std::unique_ptr<double, fftw_deleter>;

// A real plane of rows x columns, transformed in place to its half
// spectrum of rows x (columns / 2 + 1) complex numbers and back.
class plane_transforms {
 public:
  // Each row occupies 2 * half_ doubles, the room its half spectrum needs in place. With 45
  // columns, half_ is 23 and a row spans 46 doubles.
  plane_transforms(int64_t rows, int64_t columns, double* sample) : rows_(rows), columns_(columns) {
    half_ = columns / 2 + 1;
    const int n_columns = static_cast<int>(columns);
    const int n_rows = static_cast<int>(rows);
    const int h = static_cast<int>(half_);
    auto* complex = reinterpret_cast<fftw_complex*>(sample);
    for (int k = 0; k < 2; ++k) {
      // Slot 0 plans a full block of 16, or all rows when there are fewer; slot 1 plans the
      // leftover rows % 16. With 40 rows, the two full blocks use slot 0 and the last 8 rows use
      // slot 1. With 32 rows, slot 1 stays null and is never picked.
      const int64_t row_count = k == 0 ? std::min(block, rows) : rows % block;
      const int64_t column_count = k == 0 ? std::min(block, half_) : half_ % block;
      if (row_count > 0) {
        const int n = static_cast<int>(row_count);
        rows_forward_[k] =
            fftw_plan_many_dft_r2c(1, &n_columns, n, sample, nullptr, 1, 2 * h, complex, nullptr, 1, h, FFTW_ESTIMATE);
        rows_back_[k] =
            fftw_plan_many_dft_c2r(1, &n_columns, n, complex, nullptr, 1, h, sample, nullptr, 1, 2 * h, FFTW_ESTIMATE);
      }
      if (column_count > 0) {
        const int n = static_cast<int>(column_count);
        // In the column plans, each column's elements lie h complex numbers apart and neighbouring
        // columns lie one apart, so a block of adjacent columns is transformed in one call.
        columns_forward_[k] = fftw_plan_many_dft(1, &n_rows, n, complex, nullptr, h, 1, complex, nullptr, h, 1,
                                                 FFTW_FORWARD, FFTW_ESTIMATE);
        columns_back_[k] = fftw_plan_many_dft(1, &n_rows, n, complex, nullptr, h, 1, complex, nullptr, h, 1,
                                              FFTW_BACKWARD, FFTW_ESTIMATE);
      }
    }
  }
  plane_transforms(const plane_transforms&) = delete;
  plane_transforms& operator=(const plane_transforms&) = delete;
  ~plane_transforms() {
    for (fftw_plan* plans : {rows_forward_, rows_back_, columns_forward_, columns_back_}) {
      for (int k = 0; k < 2; ++k) {
        if (plans[k] != nullptr) fftw_destroy_plan(plans[k]);
      }
    }
  }
  bool made() const { return rows_forward_[0] && rows_back_[0] && columns_forward_[0] && columns_back_[0]; }
  int64_t half() const { return half_; }

  void forward(double* plane, int thread_count) const {
    rows(plane, true, rows_, thread_count);
    columns(plane, true, thread_count);
  }
  // Back to real values, but only rows 0 .. row_end - 1 of them.
  void backward(double* plane, int64_t row_end, int thread_count) const {
    // The column pass comes first and covers every column in full, because each column's inverse
    // needs all its rows; only the row pass can stop at row_end.
    columns(plane, false, thread_count);
    rows(plane, false, row_end, thread_count);
  }

 private:
  void rows(double* plane, bool forward, int64_t row_end, int thread_count) const {
    // Blocks are whole, so a few rows past row_end may also be transformed. For example, row_end
    // 11 still runs one block of up to 16 rows.
    const int64_t blocks = (std::min(row_end, rows_) + block - 1) / block;
    share_item_ranges(blocks, 1, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t b = begin; b < end; ++b) {
        const int64_t first = b * block;
        // The leftover-size plan is used only for a final block that is cut short.
        const int k = first + block <= rows_ ? 0 : 1;
        double* real = plane + first * 2 * half_;
        auto* complex = reinterpret_cast<fftw_complex*>(real);
        if (forward) {
          fftw_execute_dft_r2c(rows_forward_[k], real, complex);
        } else {
          fftw_execute_dft_c2r(rows_back_[k], complex, real);
        }
      }
    });
  }
  void columns(double* plane, bool forward, int thread_count) const {
    const int64_t blocks = (half_ + block - 1) / block;
    share_item_ranges(blocks, 1, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t b = begin; b < end; ++b) {
        const int64_t first = b * block;
        const int k = first + block <= half_ ? 0 : 1;
        // Column block b starts at complex offset b * 16 within row 0, and the plan's stride
        // reaches down through every row from there.
        fftw_complex* at = reinterpret_cast<fftw_complex*>(plane) + first;
        fftw_execute_dft(forward ? columns_forward_[k] : columns_back_[k], at, at);
      }
    });
  }

  int64_t rows_;
  int64_t columns_;
  int64_t half_ = 0;
  fftw_plan rows_forward_[2] = {nullptr, nullptr};
  fftw_plan rows_back_[2] = {nullptr, nullptr};
  fftw_plan columns_forward_[2] = {nullptr, nullptr};
  fftw_plan columns_back_[2] = {nullptr, nullptr};
};

}  // namespace

lag_map make_lag_map(const point_lattice& lattice, const std::vector<double>& values, int64_t reach_columns,
                     int64_t reach_rows, int thread_count) {
  lag_map map;
  map.reach_columns = reach_columns;
  map.reach_rows = reach_rows;
  // Padding each side by its reach keeps every lag within reach from wrapping onto another in the
  // periodic transform. With 50 lattice rows and a reach of 10, the plane has 60 rows.
  const int64_t rows = smooth_length(lattice.rows + reach_rows);
  const int64_t columns = smooth_length(lattice.columns + reach_columns);
  const int64_t stride = 2 * (columns / 2 + 1);
  const auto plane_size = static_cast<std::size_t>(rows * stride);
  plane_memory count(static_cast<double*>(fftw_malloc(plane_size * sizeof(double))));
  plane_memory sum(static_cast<double*>(fftw_malloc(plane_size * sizeof(double))));
  plane_memory square(static_cast<double*>(fftw_malloc(plane_size * sizeof(double))));
  // Returns with pairs empty, which the caller treats as failure; the reaches are already set.
  if (!count || !sum || !square) return map;
  allow_fftw_planning_on_threads();
  // The plans are made on the count plane before any plane is filled. Each pass then executes them
  // on whichever plane it is given, at block offsets.
  const plane_transforms transforms(rows, columns, count.get());
  if (!transforms.made()) return map;
  // Zeroing covers the padding rows and the spare doubles at each row's end, so the transforms see
  // zeros everywhere outside the data.
  share_item_ranges(rows, 64, thread_count, [&](int64_t begin, int64_t end) {
    const auto from = static_cast<std::size_t>(begin * stride);
    const auto to = static_cast<std::size_t>(end * stride);
    std::fill(count.get() + from, count.get() + to, 0.0);
    std::fill(sum.get() + from, sum.get() + to, 0.0);
    std::fill(square.get() + from, square.get() + to, 0.0);
  });
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Points that share a node add up there, so a node's count can exceed one.
    const auto at = static_cast<std::size_t>(lattice.row[k] * stride + lattice.column[k]);
    count.get()[at] += 1.0;
    sum.get()[at] += values[k];
    square.get()[at] += values[k] * values[k];
  }
  for (double* plane : {count.get(), sum.get(), square.get()}) transforms.forward(plane, thread_count);

  // The spectra of the two correlations, in place of the count's and the
  // squares': pairs <- |I|^2, squared differences <- 2 Re(conj(Q) I) - 2 |Z|^2.
  const int64_t spectrum_size = rows * transforms.half();
  share_item_ranges(spectrum_size, 4096, thread_count, [&](int64_t begin, int64_t end) {
    auto* i = reinterpret_cast<fftw_complex*>(count.get());
    auto* z = reinterpret_cast<fftw_complex*>(sum.get());
    auto* q = reinterpret_cast<fftw_complex*>(square.get());
    for (int64_t k = begin; k < end; ++k) {
      const double cross = q[k][0] * i[k][0] + q[k][1] * i[k][1];
      const double sum_norm = z[k][0] * z[k][0] + z[k][1] * z[k][1];
      q[k][0] = 2.0 * cross - 2.0 * sum_norm;
      q[k][1] = 0.0;
      i[k][0] = i[k][0] * i[k][0] + i[k][1] * i[k][1];
      i[k][1] = 0.0;
    }
  });
  // The sum plane is not needed after the products, so it is freed before the inverse transforms
  // run.
  sum.reset();
  // Only rows 0 .. reach_rows of each result are read below.
  transforms.backward(count.get(), reach_rows + 1, thread_count);
  transforms.backward(square.get(), reach_rows + 1, thread_count);

  // Lag c lies at column c, or at columns + c where c < 0 (the transforms
  // are periodic); the inverse transforms leave a factor rows x columns.
  const double scale = 1.0 / (static_cast<double>(rows) * static_cast<double>(columns));
  const auto size = static_cast<std::size_t>((reach_rows + 1) * map.width());
  map.pairs.assign(size, 0.0);
  map.squared_difference.assign(size, 0.0);
  for (int64_t r = 0; r <= reach_rows; ++r) {
    for (int64_t c = -reach_columns; c <= reach_columns; ++c) {
      // A negative lag wraps to the plane's far side: c = -3 with 45 columns reads column 42.
      const int64_t at = r * stride + (c < 0 ? columns + c : c);
      const auto k = static_cast<std::size_t>(map.index(c, r));
      // The count correlation holds whole numbers, so rounding removes the transforms' rounding
      // noise.
      map.pairs[k] = std::nearbyint(count.get()[at] * scale);
      // Lags without pairs get exactly zero instead of leftover noise.
      map.squared_difference[k] = map.pairs[k] > 0.0 ? square.get()[at] * scale : 0.0;
    }
  }
  return map;
}
