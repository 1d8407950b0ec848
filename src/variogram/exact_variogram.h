// The empirical variogram of scattered data with every pair within the
// cutoff counted at its exact distance: per distance class, the number of
// pairs, their mean distance (the class's lag) and the semivariance
// gamma = sum (z_i - z_j)^2 / (2 pairs).
//
// A pair's coordinate differences are those of the raw coordinates, one
// rounding each, so that map coordinates such as UTM northings (5e6) keep
// every digit of them. Pairs are found through square buckets one cutoff
// wide (wider where that would make far more buckets than data), so the
// work grows with the pairs within the cutoff, not with all pairs; a
// bucket's data are taken as one run in vector lanes (pair_run.h). The
// sums are the same bits on any thread count and processor: each fixed
// block of data sums its own pairs in one fixed order, and the blocks'
// sums are added in their order.
#pragma once

#include <cstdint>
#include <vector>

#include "variogram/lag_classes.h"
#include "variogram/pair_run.h"

struct variogram_class {
  double lag = 0.0;    // mean distance of the pairs (0 without pairs)
  double gamma = 0.0;  // semivariance (0 without pairs)
  int64_t pairs = 0;
};

// x, y and value of equal length; classes with cutoff and width above 0.
std::vector<variogram_class> exact_variogram(const std::vector<double>& x, const std::vector<double>& y,
                                             const std::vector<double>& value, const lag_classes& classes,
                                             int thread_count);

// The same with the pair run's variant given (nullptr: the best the
// processor has); every variant gives the same bits.
std::vector<variogram_class> exact_variogram(const std::vector<double>& x, const std::vector<double>& y,
                                             const std::vector<double>& value, const lag_classes& classes,
                                             int thread_count, pair_run_function run);
