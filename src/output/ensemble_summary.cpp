/*
 * Keeps cell-by-cell running totals over realizations. Only the vectors make_ensemble_summary
 * allocated are updated, and each cell is added as its written text reads back. Rows are shared
 * among threads, and each cell is updated by the one range holding its row.
 */
#include "output/ensemble_summary.h"

#include <cmath>
#include <cstddef>

#include "digits/real_form.h"
#include "threads/worker_threads.h"

ensemble_summary make_ensemble_summary(int32_t ncols, int32_t nrows, bool mean, bool sd, bool exceed,
                                       double threshold) {
  ensemble_summary s;
  s.ncols = ncols;
  s.nrows = nrows;
  s.threshold = threshold;
  const std::size_t cells = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows);
  if (mean) s.sum.assign(cells, 0.0);
  if (sd) {
    s.running.assign(cells, 0.0);
    s.squares.assign(cells, 0.0);
  }
  if (exceed) s.above.assign(cells, 0);
  return s;
}

void add_realization(ensemble_summary& s, const double* const* rows, int thread_count) {
  // Incremented first, so for the first realization k is 1: the running mean becomes x and squares
  // gains 0.
  const int32_t k = ++s.count;
  share_item_ranges(s.nrows, 16, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      // The grid is 1-based: summary row r reads rows[r + 1], and cell c reads row[c + 1].
      const double* row = rows[r + 1];
      const std::size_t first = static_cast<std::size_t>(r) * static_cast<std::size_t>(s.ncols);
      for (int32_t c = 0; c < s.ncols; ++c) {
        const double x = real_form_value(row[c + 1]);
        const std::size_t at = first + static_cast<std::size_t>(c);
        if (!s.sum.empty()) s.sum[at] += x;
        if (!s.running.empty()) {
          const double delta = x - s.running[at];
          s.running[at] += delta / k;
          // Welford's step: the deviation from the old mean times the deviation from the new one.
          s.squares[at] += delta * (x - s.running[at]);
        }
        if (!s.above.empty() && x > s.threshold) ++s.above[at];
      }
    }
  });
}

// kind must be one the summary was made with, since the vector it reads is otherwise empty.
void fill_summary(const ensemble_summary& s, summary_kind kind, double** values, int thread_count) {
  const double count = s.count;
  share_item_ranges(s.nrows, 16, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      const std::size_t first = static_cast<std::size_t>(r) * static_cast<std::size_t>(s.ncols);
      for (int32_t c = 0; c < s.ncols; ++c) {
        const std::size_t at = first + static_cast<std::size_t>(c);
        double v = 0.0;
        if (kind == summary_kind::mean) v = s.sum[at] / count;
        // With one realization this is 0 / 0, which gives NaN.
        if (kind == summary_kind::sd) v = std::sqrt(s.squares[at] / (count - 1.0));
        if (kind == summary_kind::exceed) v = static_cast<double>(s.above[at]) / count;
        values[r + 1][c + 1] = v;
      }
    }
  });
}
