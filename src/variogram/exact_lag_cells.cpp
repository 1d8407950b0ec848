/*
 * Sorts the points by strips one cutoff tall and then by x, so that each point's partners within
 * the cutoff lie later in its own strip or in the next occupied strip, inside an x window. Fixed
 * blocks of 512 ranked points each sum their pairs into private cells, and those cells are added
 * into cells in block order. As a result every pair is counted once, and the totals have the same
 * bits on any thread count.
 */
#include "variogram/exact_lag_cells.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>

#include "threads/worker_threads.h"

namespace {

constexpr int64_t block_size = 512;

}  // namespace

void add_exact_lag_cells(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& value,
                         double cutoff, int thread_count, lag_cells& cells) {
  const auto n = static_cast<int64_t>(x.size());
  if (n < 2) return;
  // The points in order of their strips one cutoff tall: a pair within
  // the cutoff lies in one strip or two neighbouring ones.
  const double y0 = *std::min_element(y.begin(), y.end());
  std::vector<int64_t> strip(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) strip[i] = static_cast<int64_t>((y[i] - y0) / cutoff);
  std::vector<int64_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), int64_t{0});
  // Stable sorting keeps points that tie on strip and x in input order, so the ranking is
  // deterministic.
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    return strip[a] != strip[b] ? strip[a] < strip[b] : x[a] < x[b];
  });
  // The first member of each strip, in the order.
  std::vector<int64_t> strip_start;
  for (int64_t k = 0; k < n; ++k) {
    if (k == 0 || strip[order[k]] != strip[order[k - 1]]) strip_start.push_back(k);
  }
  strip_start.push_back(n);
  const auto strip_of_rank = [&](int64_t k) {
    // upper_bound finds the first strip start beyond rank k, and the one before it is k's strip;
    // with starts {0, 3, 7, n}, rank 5 gives strip 1.
    return std::upper_bound(strip_start.begin(), strip_start.end(), k) - strip_start.begin() - 1;
  };

  const int64_t block_count = (n + block_size - 1) / block_size;
  std::vector<lag_cells> partial(static_cast<std::size_t>(block_count));
  const double cutoff_squared = cutoff * cutoff;
  share_item_ranges(block_count, 1, thread_count, [&](int64_t first_block, int64_t end_block) {
    for (int64_t b = first_block; b < end_block; ++b) {
      lag_cells& own = partial[b];
      // Each block's own cells have the same cutoff and side as cells, so their indices line up
      // when they are added together.
      own = empty_lag_cells(cutoff, cells.side);
      for (int64_t k = b * block_size; k < std::min(n, (b + 1) * block_size); ++k) {
        const int64_t i = order[k];
        const auto s = strip_of_rank(k);
        // This strip after i, and the next strip, within x +- cutoff.
        for (auto t = s; t <= s + 1 && t + 1 < static_cast<int64_t>(strip_start.size()); ++t) {
          int64_t from = t == s ? k + 1 : strip_start[t];
          const int64_t to = strip_start[t + 1];
          if (t != s) {
            // The next strip is sorted by x, so a binary search skips its points left of x[i] -
            // cutoff.
            from = std::lower_bound(order.begin() + from, order.begin() + to, x[i] - cutoff,
                                    [&](int64_t a, double v) { return x[a] < v; }) -
                   order.begin();
          }
          for (int64_t m = from; m < to; ++m) {
            const int64_t j = order[m];
            const double hx = x[j] - x[i];
            // Further points in this strip only grow in x, so none of them can be within the
            // cutoff.
            if (hx > cutoff) break;
            const double hy = y[j] - y[i];
            const double d2 = hx * hx + hy * hy;
            // Inside the x window, hy can still carry the pair beyond the cutoff.
            if (d2 > cutoff_squared) continue;
            const double dz = value[j] - value[i];
            add_to_lag_cells(own, hx, hy, 1.0, dz * dz);
          }
        }
      }
    }
  });
  // The blocks are added in their index order so that the sums do not depend on which thread made
  // them.
  for (const lag_cells& own : partial) {
    for (std::size_t c = 0; c < cells.pairs.size(); ++c) {
      cells.pairs[c] += own.pairs[c];
      cells.sum_x[c] += own.sum_x[c];
      cells.sum_y[c] += own.sum_y[c];
      cells.squared_difference[c] += own.squared_difference[c];
    }
  }
}
