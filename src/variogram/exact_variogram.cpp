#include "variogram/exact_variogram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "threads/worker_threads.h"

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
  std::vector<int64_t> column_of;
  std::vector<int64_t> row_of;
};

buckets sort_into_buckets(const std::vector<double>& x, const std::vector<double>& y, double cutoff) {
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
  return b;
}

struct class_sums {
  int64_t pairs = 0;
  double distance = 0.0;
  double squared_difference = 0.0;
};

}  // namespace

std::vector<variogram_class> exact_variogram(const std::vector<double>& x, const std::vector<double>& y,
                                             const std::vector<double>& value, const lag_classes& classes,
                                             int thread_count) {
  const int32_t class_count = lag_class_count(classes);
  std::vector<variogram_class> result(static_cast<std::size_t>(class_count));
  const auto n = static_cast<int64_t>(x.size());
  if (n < 2) return result;
  const buckets b = sort_into_buckets(x, y, classes.cutoff);
  const int64_t block_count = (n + block_size - 1) / block_size;
  std::vector<class_sums> sums(static_cast<std::size_t>(block_count * class_count));
  share_item_ranges(block_count, 1, thread_count, [&](int64_t first_block, int64_t end_block) {
    for (int64_t block = first_block; block < end_block; ++block) {
      class_sums* own = sums.data() + block * class_count;
      const int64_t end = std::min(n, (block + 1) * block_size);
      for (int64_t i = block * block_size; i < end; ++i) {
        const int64_t row_lo = std::max<int64_t>(0, b.row_of[i] - 1);
        const int64_t row_hi = std::min(b.rows - 1, b.row_of[i] + 1);
        const int64_t column_lo = std::max<int64_t>(0, b.column_of[i] - 1);
        const int64_t column_hi = std::min(b.columns - 1, b.column_of[i] + 1);
        for (int64_t r = row_lo; r <= row_hi; ++r) {
          for (int64_t k = b.start[r * b.columns + column_lo]; k < b.start[r * b.columns + column_hi + 1]; ++k) {
            const int64_t j = b.member[k];
            if (j <= i) continue;  // each pair once
            // The raw coordinates' difference: one rounding, whatever
            // their size.
            const double dx = x[i] - x[j];
            const double dy = y[i] - y[j];
            const double d = std::sqrt(dx * dx + dy * dy);
            const int32_t c = lag_class_of(d, classes);
            if (c < 0) continue;
            const double dz = value[i] - value[j];
            ++own[c].pairs;
            own[c].distance += d;
            own[c].squared_difference += dz * dz;
          }
        }
      }
    }
  });
  for (int32_t c = 0; c < class_count; ++c) {
    class_sums total;
    for (int64_t block = 0; block < block_count; ++block) {
      const class_sums& s = sums[block * class_count + c];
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
