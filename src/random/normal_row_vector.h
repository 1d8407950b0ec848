// The vector rows of random/normal_row.h, written once for any width; see
// normal_row_avx2.cpp for the lanes type. Include it only from a file
// compiled for the lanes' instruction set.
#pragma once

#include <cstdint>

#include "random/cell_normal.h"

namespace {

constexpr uint32_t philox_multiplier_0 = 0xD2511F53;
constexpr uint32_t philox_multiplier_1 = 0xCD9E8D57;
constexpr uint32_t philox_key_step_0 = 0x9E3779B9;
constexpr uint32_t philox_key_step_1 = 0xBB67AE85;
constexpr uint32_t nugget_stream_key = 0x6E756767;  // cell_normal.cpp's
constexpr int philox_rounds = 10;

// The four words, one pair in each lane, each word in the low half of its
// 64-bit lane.
template <class lanes>
struct word_lanes {
  typename lanes::ints w[4];
};

// Philox4x32-10 of the counters (word0[lane], row_word, 0, 0) under the key
// (seed_word, nugget stream). The high halves of the lanes collect what the
// 32-bit words would have shed; the multiplication reads only the low
// halves, and a shift right by 32 brings down only a product's bits, so
// the low halves are exactly the scalar words, and only they are read after.
template <class lanes>
word_lanes<lanes> philox_lanes(typename lanes::ints word0, uint32_t row_word, uint32_t seed_word) {
  using ints = typename lanes::ints;
  const ints m0 = lanes::broadcast(philox_multiplier_0);
  const ints m1 = lanes::broadcast(philox_multiplier_1);
  ints x0 = word0;
  ints x1 = lanes::broadcast(row_word);
  ints x2 = lanes::broadcast(0);
  ints x3 = lanes::broadcast(0);
  uint32_t k0 = seed_word;
  uint32_t k1 = nugget_stream_key;
  for (int round = 0; round < philox_rounds; ++round) {
    if (round > 0) {
      k0 += philox_key_step_0;
      k1 += philox_key_step_1;
    }
    const ints product0 = lanes::mul_low_halves(x0, m0);
    const ints product1 = lanes::mul_low_halves(x2, m1);
    const ints next0 = lanes::bit_xor(lanes::bit_xor(lanes::high_half(product1), x1), lanes::broadcast(k0));
    const ints next2 = lanes::bit_xor(lanes::bit_xor(lanes::high_half(product0), x3), lanes::broadcast(k1));
    x0 = next0;
    x1 = product1;
    x2 = next2;
    x3 = product0;
  }
  return {{x0, x1, x2, x3}};
}

// Per lane, what normal_pair_of_words makes of the words before its log,
// cos and sin: u, the octant and theta, into arrays of the lanes' width.
template <class lanes>
void angles_of_words(const word_lanes<lanes>& words, double* u, int64_t* octant, double* theta) {
  using ints = typename lanes::ints;
  using doubles = typename lanes::doubles;
  const ints low32 = lanes::broadcast(0xFFFFFFFFu);
  const ints a = lanes::bit_or(lanes::bit_and(words.w[0], low32), lanes::template shift_left<32>(words.w[1]));
  const ints b = lanes::bit_or(lanes::bit_and(words.w[2], low32), lanes::template shift_left<32>(words.w[3]));
  // n = (a >> 11) + 1 <= 2^53, as its high and low 32 bits, each exactly a
  // double; n_high 2^32 + n_low is then exact, and so is the scaling.
  const ints n = lanes::add(lanes::template shift_right<11>(a), lanes::broadcast(1));
  const doubles n_high = lanes::exact_double(lanes::template shift_right<32>(n));
  const doubles n_low = lanes::exact_double(lanes::bit_and(n, low32));
  const doubles u_lanes =
      lanes::mul(lanes::add_doubles(lanes::mul(n_high, lanes::broadcast_double(0x1p32)), n_low),
                 lanes::broadcast_double(0x1p-53));
  const ints q = lanes::template shift_right<61>(b);
  const ints eighth_bits = lanes::bit_and(lanes::template shift_right<11>(b), lanes::broadcast((uint64_t{1} << 50) - 1));
  const doubles eighth = lanes::mul(lanes::exact_double(eighth_bits), lanes::broadcast_double(0x1p-50));
  const doubles within =
      lanes::select_odd(q, lanes::sub_doubles(lanes::broadcast_double(1.0), eighth), eighth);
  lanes::store_doubles(u, u_lanes);
  lanes::store_ints(octant, q);
  lanes::store_doubles(theta, lanes::mul(lanes::broadcast_double(0.7853981633974483), within));
}

template <class lanes>
void normal_row_vector(int32_t seed, int32_t row, int32_t first_pair, int32_t cell_count, double factor,
                       double* out) {
  constexpr int width = lanes::width;
  alignas(64) double u[width];
  alignas(64) int64_t octant[width];
  alignas(64) double theta[width];
  const int64_t pair_count = cell_count / 2 + cell_count % 2;
  const uint32_t row_word = static_cast<uint32_t>(row - 1);
  const uint32_t seed_word = static_cast<uint32_t>(seed);
  for (int64_t block = 0; block < pair_count; block += width) {
    // Counter word 0 is pair - 1; lanes past the last pair are drawn and
    // dropped (their counters stay below 2^32: pair <= 2^30).
    const uint32_t first_word = static_cast<uint32_t>(first_pair - 1 + block);
    const typename lanes::ints word0 = lanes::add(lanes::broadcast(first_word), lanes::lane_numbers());
    angles_of_words<lanes>(philox_lanes<lanes>(word0, row_word, seed_word), u, octant, theta);
    const int64_t pairs_left = pair_count - block;
    const int count = pairs_left < width ? static_cast<int>(pairs_left) : width;
    double* cells = out + 2 * block;
    const int64_t cells_left = cell_count - 2 * block;
    for (int i = 0; i < count; ++i) {
      const normal_pair z = normal_pair_of_angle(u[i], static_cast<int>(octant[i]), theta[i]);
      cells[2 * i] = factor * z.first;
      if (2 * i + 1 < cells_left) cells[2 * i + 1] = factor * z.second;
    }
  }
}

template <class lanes>
void normal_pairs_of_words_vector(const uint32_t (*words)[4], normal_pair* pairs) {
  constexpr int width = lanes::width;
  alignas(64) uint64_t columns[4][width];
  for (int i = 0; i < width; ++i) {
    for (int j = 0; j < 4; ++j) columns[j][i] = words[i][j];
  }
  word_lanes<lanes> w;
  for (int j = 0; j < 4; ++j) w.w[j] = lanes::load_ints(columns[j]);
  alignas(64) double u[width];
  alignas(64) int64_t octant[width];
  alignas(64) double theta[width];
  angles_of_words<lanes>(w, u, octant, theta);
  for (int i = 0; i < width; ++i) pairs[i] = normal_pair_of_angle(u[i], static_cast<int>(octant[i]), theta[i]);
}

}  // namespace
