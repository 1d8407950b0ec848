// Cell-by-cell summaries of an ensemble's realizations as their grid files
// hold them (each cell's value as its text reads back), gathered as the
// realizations stream by, in memory that does not grow with their number:
// the mean (the values added in the realizations' order, then divided by
// their count, as a stack's mean adds them), the sample standard deviation
// (K - 1 in the divisor, by Welford's updates) and the share of
// realizations above a threshold.
#pragma once

#include <cstdint>
#include <vector>

struct ensemble_summary {
  int32_t ncols = 0;
  int32_t nrows = 0;
  int32_t count = 0;  // realizations added
  double threshold = 0.0;
  std::vector<double> sum;      // empty where no mean is asked for
  std::vector<double> running;  // Welford's running mean and sum of squared
  std::vector<double> squares;  // deviations; empty where no sd is asked for
  std::vector<int32_t> above;   // empty where no exceedance is asked for
};

ensemble_summary make_ensemble_summary(int32_t ncols, int32_t nrows, bool mean, bool sd, bool exceed,
                                       double threshold);

// Adds a realization's final cells: rows[1..nrows][1..ncols], the values
// whose text the grid file holds.
void add_realization(ensemble_summary& summary, const double* const* rows, int thread_count);

enum class summary_kind { mean, sd, exceed };

// The summary into values[1..nrows][1..ncols].
void fill_summary(const ensemble_summary& summary, summary_kind kind, double** values, int thread_count);
