// The inner step of the exact variogram (exact_variogram.h): one datum
// against a run of others laid out one after the other, the pairs within
// the cutoff added to their classes' sums in the run's order: the order of
// the additions decides the sums' bits. The variants for the vector
// instruction sets give the same bits as the scalar one: sqrt, +, - and *
// are correctly rounded in every lane, the classes are decided by exact
// comparisons, and the additions are made one by one in order.
#pragma once

#include <cstdint>
#include <vector>

#include "variogram/lag_classes.h"

// The classes in the forms the runs compare against.
struct pair_classes {
  lag_classes classes{0.0, 0.0};
  int32_t count = 0;  // lag_class_count(classes)
  // The largest dx^2 + dy^2 whose square root is within the cutoff: the
  // square root rounds monotonically, so a pair is within the cutoff
  // exactly when its sum of squares is at most this, and the root is taken
  // only for the pairs that count.
  double most_square = 0.0;
  // The edges lag_class_of compares with: edges[k] = k * width for k from 1
  // to count, edges[0] below every distance. Class k is (edges[k],
  // edges[k + 1]].
  std::vector<double> edges;
  // The first 16 edges, 0 past the last: fewer than 16 classes are looked
  // up in two vector registers.
  double first_edges[16] = {};
  // d / width's truncation, with d * (1 / width) for the quotient, is within
  // one class of the class: the vector variants guess it so and settle it
  // with the two edges around the guess. True unless the width or its
  // inverse is outside the normal numbers or the last edge overflows.
  bool guess_within_one = false;
  double inverse_width = 0.0;
};

pair_classes make_pair_classes(const lag_classes& classes);

// One class's sums over its pairs.
struct pair_sums {
  int64_t pairs = 0;
  double distance = 0.0;
  double squared_difference = 0.0;
};

// The datum (x, y, value) against the run's entries 0 .. count - 1: for
// each entry j within the cutoff, in order, the distance sqrt(dx * dx + dy *
// dy) of dx = x - run_x[j], dy = y - run_y[j] and (value - run_value[j])^2
// added to the sums of its class (lag_class_of), sums[class].
using pair_run_function = void (*)(const pair_classes& c, double x, double y, double value, const double* run_x,
                                   const double* run_y, const double* run_value, int64_t count, pair_sums* sums);

// The widest variant the processor has that the classes allow (the others
// give the same bits).
pair_run_function best_pair_run(const pair_classes& c);

pair_run_function pair_run_baseline();
// The vector variants need c.guess_within_one.
pair_run_function pair_run_avx2();
pair_run_function pair_run_avx512();
