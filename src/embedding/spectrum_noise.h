// The complex white noise of the embedding's spectrum: one pair of standard
// normal values per frequency (k1, k2) from a counter-based generator
// (Philox4x32-10), keyed by the run's seed and counted by the frequency, so
// that each value depends on nothing but the seed and its place: any thread
// and any order compute the same bits.
//
//   counter = {k2, k1, 0, 0}, key = {uint32(seed), 0x656D6264}
//   (w0, w1, w2, w3) = Philox4x32-10(counter, key)
//   u = (((w0 | w1 << 32) >> 11) + 1) 2^-53 in (0, 1], v = ((w2 | w3 << 32) >> 11) 2^-53
//   R = sqrt(-2 log u), a = R cos(2 pi v), b = R sin(2 pi v)
//
// (Box and Muller's method; log, cos and sin are the C library's.) The
// constant in the key ("embd") keeps this stream apart from every other use
// of the seed.
#pragma once

#include <cstdint>

struct noise_pair {
  double a;
  double b;
};

noise_pair spectrum_noise(int32_t seed, int64_t k1, int64_t k2);

// The standard normal of the index-th point drawn between the cells
// (between_cells.h): a of the pair for counter = {uint32(index),
// uint32(index >> 32), 1, 0}, the third word setting it apart from every
// frequency's.
double point_noise(int32_t seed, int64_t index);
