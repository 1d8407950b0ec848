// The nugget's white noise: one standard normal value per cell from a
// counter-based generator (Philox4x32-10), keyed by the run's seed and
// counted by the cell pair, so a cell's value depends on nothing but the
// seed, its row and its column: any thread, any order and any method
// compute the same bits.
//
// Columns 2k - 1 and 2k of row r are a pair, drawn together by the polar
// form of Box and Muller's method:
//   counter = {k - 1, r - 1, 0, 0}, key = {uint32(seed), 0x6E756767}
//   (w0, w1, w2, w3) = Philox4x32-10(counter, key)
//   a = w0 | w1 << 32, b = w2 | w3 << 32
//   u = ((a >> 11) + 1) 2^-53, in (0, 1], and v = (b >> 11) 2^-53, in [0, 1),
//   both exact
//   R = fl(sqrt(fl(-2 * log(u))))
//   Z(r, 2k - 1) = fl(R * cos(2 pi v)),  Z(r, 2k) = fl(R * sin(2 pi v))
// The angle 2 pi v is taken to its octant exactly: q = floor(8 v) and
// w = 8 v - q (both exact), w := 1 - w in the odd octants (exact), theta =
// fl(0.7853981633974483 * w) in [0, pi / 4]; cos(2 pi v) and sin(2 pi v)
// are then cos(theta) and sin(theta) with the octant's signs and order.
// (log, sin and cos are the C library's; in [0, pi / 4] they take their
// short path.) The constant in the key keeps this stream apart from any
// other use of the seed. The largest |Z| is 8.57, at u = 2^-53.
#pragma once

#include <cstdint>

struct normal_pair {
  double first;   // column 2k - 1
  double second;  // column 2k
};

// seed: the run's seed after init_value's mapping (init_value=5 and -5
// give the same); row and pair from 1 (pair k holds columns 2k - 1, 2k).
normal_pair cell_normal_pair(int32_t seed, int32_t row, int32_t pair);

// The normal of one cell, row and column from 1.
double cell_normal(int32_t seed, int32_t row, int32_t column);

// The pair from Philox's four output words (w0..w3 above): the exact
// integer steps, the C library's log, cos and sin, and the roundings after
// them.
normal_pair normal_pair_of_words(const uint32_t words[4]);

// The same from the words' exact consequences: u in (0, 1], the octant q
// and theta = fl(0.7853981633974483 * w) as defined above.
normal_pair normal_pair_of_angle(double u, int octant, double theta);

// The C library's part of count pairs: log_u[i] = log(u[i]), cosine[i] =
// cos(theta[i]), sine[i] = sin(theta[i]), the same calls that
// normal_pair_of_angle makes (compiled beside it, with its flags), for the
// vector rows, which do the rest in their lanes.
void logs_and_sines(int count, const double* u, const double* theta, double* log_u, double* cosine, double* sine);
