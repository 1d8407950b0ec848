#include "variogram/exact_variogram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "threads/worker_threads.h"
#include "variogram/pair_run.h"

namespace {

// Data per block: each block's pair sums are its own, so that the total
// does not depend on which thread took which block.
constexpr int64_t block_size = 512;

// The data sorted into square buckets, each a run of indices in order.
struct buckets {
  double x0 = 0.0;
  double y0 = 0.0;
  double side = 1.0;
  int64_t columns = 1;
  int64_t rows = 1;
  std::vector<int64_t> start;   // rows * columns + 1 offsets into member
  std::vector<int64_t> member;  // data indices, bucket after bucket
  // The data's x, y and value in member's order, so that a bucket's data
  // lie one after the other.
  std::vector<double> run_x, run_y, run_value;
  std::vector<int64_t> column_of;
  std::vector<int64_t> row_of;
};

buckets sort_into_buckets(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& value,
                          double cutoff) {
  buckets b;
  const auto n = static_cast<int64_t>(x.size());
  const auto [x_min, x_max] = std::minmax_element(x.begin(), x.end());
  const auto [y_min, y_max] = std::minmax_element(y.begin(), y.end());
  b.x0 = *x_min;
  b.y0 = *y_min;
  // Buckets one cutoff wide, so that a pair within the cutoff lies in
  // neighbouring buckets; wider where that would make far more buckets
  // than data (a cutoff small against the data's spread).
  b.side = cutoff;
  const double span_x = *x_max - *x_min;
  const double span_y = *y_max - *y_min;
  const double most_buckets = 4.0 * static_cast<double>(n) + 16.0;
  while ((span_x / b.side + 1.0) * (span_y / b.side + 1.0) > most_buckets) b.side *= 2.0;
  b.columns = static_cast<int64_t>(span_x / b.side) + 1;
  b.rows = static_cast<int64_t>(span_y / b.side) + 1;
  b.column_of.resize(static_cast<std::size_t>(n));
  b.row_of.resize(static_cast<std::size_t>(n));
  b.start.assign(static_cast<std::size_t>(b.rows * b.columns + 1), 0);
  for (int64_t i = 0; i < n; ++i) {
    b.column_of[i] = std::min(b.columns - 1, static_cast<int64_t>((x[i] - b.x0) / b.side));
    b.row_of[i] = std::min(b.rows - 1, static_cast<int64_t>((y[i] - b.y0) / b.side));
    ++b.start[b.row_of[i] * b.columns + b.column_of[i] + 1];
  }
  for (std::size_t k = 1; k < b.start.size(); ++k) b.start[k] += b.start[k - 1];
  b.member.resize(static_cast<std::size_t>(n));
  std::vector<int64_t> next(b.start.begin(), b.start.end() - 1);
  for (int64_t i = 0; i < n; ++i) b.member[next[b.row_of[i] * b.columns + b.column_of[i]]++] = i;
  b.run_x.resize(static_cast<std::size_t>(n));
  b.run_y.resize(static_cast<std::size_t>(n));
  b.run_value.resize(static_cast<std::size_t>(n));
  for (int64_t k = 0; k < n; ++k) {
    b.run_x[k] = x[b.member[k]];
    b.run_y[k] = y[b.member[k]];
    b.run_value[k] = value[b.member[k]];
  }
  return b;
}

}  // namespace

std::vector<variogram_class> exact_variogram(const std::vector<double>& x, const std::vector<double>& y,
                                             const std::vector<double>& value, const lag_classes& classes,
                                             int thread_count) {
  return exact_variogram(x, y, value, classes, thread_count, nullptr);
}

std::vector<variogram_class> exact_variogram(const std::vector<double>& x, const std::vector<double>& y,
                                             const std::vector<double>& value, const lag_classes& classes,
                                             int thread_count, pair_run_function run) {
  const int32_t class_count = lag_class_count(classes);
  std::vector<variogram_class> result(static_cast<std::size_t>(class_count));
  const auto n = static_cast<int64_t>(x.size());
  if (n < 2) return result;
  const pair_classes pair_forms = make_pair_classes(classes);
  if (run == nullptr) run = best_pair_run(pair_forms);
  if (!pair_forms.guess_within_one) run = pair_run_baseline();
  const buckets b = sort_into_buckets(x, y, value, classes.cutoff);
  const int64_t block_count = (n + block_size - 1) / block_size;
  std::vector<pair_sums> sums(static_cast<std::size_t>(block_count * class_count));
  share_item_ranges(block_count, 1, thread_count, [&](int64_t first_block, int64_t end_block) {
    // Each block's sums are made in memory of this thread's own and then
    // stored: the blocks' places in sums lie side by side, and threads
    // adding into neighbouring ones would pass their cache lines back and
    // forth.
    std::vector<pair_sums> own(static_cast<std::size_t>(class_count));
    for (int64_t block = first_block; block < end_block; ++block) {
      std::fill(own.begin(), own.end(), pair_sums{});
      const int64_t end = std::min(n, (block + 1) * block_size);
      for (int64_t i = block * block_size; i < end; ++i) {
        const int64_t row_lo = std::max<int64_t>(0, b.row_of[i] - 1);
        const int64_t row_hi = std::min(b.rows - 1, b.row_of[i] + 1);
        const int64_t column_lo = std::max<int64_t>(0, b.column_of[i] - 1);
        const int64_t column_hi = std::min(b.columns - 1, b.column_of[i] + 1);
        // The buckets row by row, each row's from left to right, each
        // bucket's data in order: the order of the additions, and so the
        // sums' bits, are those of taking the pairs one by one this way.
        for (int64_t r = row_lo; r <= row_hi; ++r) {
          for (int64_t column = column_lo; column <= column_hi; ++column) {
            const int64_t* bucket_begin = b.member.data() + b.start[r * b.columns + column];
            const int64_t* bucket_end = b.member.data() + b.start[r * b.columns + column + 1];
            // Each pair once: the bucket's data after i, which follow the
            // others since a bucket holds its data in order. The raw
            // coordinates' difference: one rounding, whatever their size.
            const int64_t k = std::upper_bound(bucket_begin, bucket_end, i) - b.member.data();
            const int64_t count = bucket_end - b.member.data() - k;
            if (count == 0) continue;
            run(pair_forms, x[i], y[i], value[i], b.run_x.data() + k, b.run_y.data() + k, b.run_value.data() + k,
                count, own.data());
          }
        }
      }
      std::copy(own.begin(), own.end(), sums.begin() + block * class_count);
    }
  });
  for (int32_t c = 0; c < class_count; ++c) {
    pair_sums total;
    for (int64_t block = 0; block < block_count; ++block) {
      const pair_sums& s = sums[block * class_count + c];
      total.pairs += s.pairs;
      total.distance += s.distance;
      total.squared_difference += s.squared_difference;
    }
    if (total.pairs == 0) continue;
    result[c].pairs = total.pairs;
    result[c].lag = total.distance / static_cast<double>(total.pairs);
    result[c].gamma = total.squared_difference / (2.0 * static_cast<double>(total.pairs));
  }
  return result;
}
