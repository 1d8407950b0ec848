// A run's pairs within the cutoff, packed in the run's order, and their
// addition to the classes' sums in that order: the part every variant of
// the pair run (pair_run.h) shares. Each variant's file gets its own copy
// (an unnamed namespace), so that no inline function is shared between
// files built for different instruction sets.
#pragma once

#include <cstdint>

#include "variogram/pair_run.h"

namespace {

// The entries of a run taken at once; the packed pairs have a vector's
// room beyond them.
constexpr int32_t run_piece = 512;
constexpr int32_t run_piece_room = run_piece + 8;

struct packed_pairs {
  double distance[run_piece_room];  // dx^2 + dy^2 until the root is taken
  double square[run_piece_room];    // (value - value_j)^2
  int32_t lag_class[run_piece_room];
};

// The pairs begin .. end - 1, one after the other.
void add_in_order(const packed_pairs& p, int32_t begin, int32_t end, pair_sums* sums) {
  for (int32_t k = begin; k < end; ++k) {
    pair_sums& s = sums[p.lag_class[k]];
    ++s.pairs;
    s.distance += p.distance[k];
    s.squared_difference += p.square[k];
  }
}

}  // namespace
