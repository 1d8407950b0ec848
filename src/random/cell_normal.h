// The nugget's white noise: one standard normal value per cell from a
// counter-based generator (Philox4x32-10), keyed by the run's seed and
// counted by the cell, so a cell's value depends on nothing but the seed,
// its row and its column: any thread, any order and any method compute the
// same bits.
//
//   counter = {c - 1, r - 1, 0, 0}, key = {uint32(seed), 0x6E756767}
//   (w0, w1, w2, w3) = Philox4x32-10(counter, key)
//   a = w0 | w1 << 32, b = w2 | w3 << 32
//   u = ((a >> 11) + 1) 2^-53, in (0, 1], and v = (b >> 11) 2^-53, in [0, 1),
//   both exact
//   Z = fl(sqrt(fl(-2 * log(u))) * cos(fl(6.283185307179586 * v)))
//
// (Box and Muller's cosine half; log and cos are the C library's.) The
// constant in the key keeps this stream apart from any other use of the
// seed. The largest |Z| is 8.57, at u = 2^-53.
#pragma once

#include <cstdint>

// seed: the run's seed after init_value's mapping (init_value=5 and -5
// give the same); row and column from 1.
double cell_normal(int32_t seed, int32_t row, int32_t column);
