// A run of cells' normals (random/cell_normal.h) times a factor, the way
// the nugget fills a grid row: out[i] = fl(factor * Z(row, 2 first_pair - 1 + i))
// for i = 0..cell_count - 1, so the run starts at the first column of a pair.
//
// The vector variants draw Philox4x32-10 for 4 (AVX2) or 8 (AVX-512) pairs
// at once, one pair in each 64-bit lane (the 32-bit words in the lanes' low
// halves, so one unsigned 32 x 32 -> 64 multiplication gives a word's high
// and low product), and turn the words into u, the octant and theta in the
// lanes: integer operations and exact conversions only, and the one
// rounded multiplication theta = fl(pi/4 * w) that the scalar code makes.
// log, cos and sin stay the C library's scalar calls (logs_and_sines,
// compiled beside the scalar code with its flags: a vector log or sine
// would give other last bits); the square root, the octant's signs and
// order and the last products are back in the lanes, each the same
// correctly rounded operation as the scalar one. Every variant writes the
// same bits.
#pragma once

#include <cstdint>

#include "random/cell_normal.h"

using normal_row_kernel = void (*)(int32_t seed, int32_t row, int32_t first_pair, int32_t cell_count,
                                   double factor, double* out);

// The reference: cell_normal_pair one pair at a time.
void normal_row_scalar(int32_t seed, int32_t row, int32_t first_pair, int32_t cell_count, double factor,
                       double* out);

#if defined(__x86_64__)
// Call only where the processor has the instruction set (kernel_dispatch.h).
void normal_row_avx2(int32_t seed, int32_t row, int32_t first_pair, int32_t cell_count, double factor,
                     double* out);
void normal_row_avx512(int32_t seed, int32_t row, int32_t first_pair, int32_t cell_count, double factor,
                       double* out);

// For tests: the pairs of 4 (AVX2) or 8 (AVX-512) sets of Philox output
// words, words[i][0..3] for pair i, through the lanes' integer steps.
void normal_pairs_of_words_avx2(const uint32_t (*words)[4], normal_pair* pairs);
void normal_pairs_of_words_avx512(const uint32_t (*words)[4], normal_pair* pairs);
#endif
