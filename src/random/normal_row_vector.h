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
// cos and sin: u, the octant and theta.
template <class lanes>
struct angle_lanes {
  typename lanes::doubles u;
  typename lanes::ints octant;
  typename lanes::doubles theta;
};

template <class lanes>
angle_lanes<lanes> angles_of_words(const word_lanes<lanes>& words) {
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
  const doubles u = lanes::mul(lanes::add_doubles(lanes::mul(n_high, lanes::broadcast_double(0x1p32)), n_low),
                               lanes::broadcast_double(0x1p-53));
  const ints q = lanes::template shift_right<61>(b);
  const ints eighth_bits = lanes::bit_and(lanes::template shift_right<11>(b), lanes::broadcast((uint64_t{1} << 50) - 1));
  const doubles eighth = lanes::mul(lanes::exact_double(eighth_bits), lanes::broadcast_double(0x1p-50));
  const doubles within = lanes::select_odd(q, lanes::sub_doubles(lanes::broadcast_double(1.0), eighth), eighth);
  return {u, q, lanes::mul(lanes::broadcast_double(0.7853981633974483), within)};
}

// Pairs are made a chunk at a time, in three passes over it: Philox and
// the angles in the lanes (independent blocks, which the processor
// overlaps), the C library's log, cos and sin for the whole chunk in one
// call of logs_and_sines (scalar calls, as normal_pair_of_angle makes
// them), and the rest of normal_pair_of_angle in the lanes again: sqrt is
// correctly rounded in both, the table's signs (+-1.0, exact products) are
// sign flips, and the two products are the same single roundings.
constexpr int chunk_pairs = 256;

struct pair_chunk {
  alignas(64) double u[chunk_pairs];
  alignas(64) double theta[chunk_pairs];
  alignas(64) uint64_t octant[chunk_pairs];
  alignas(64) double log_u[chunk_pairs];
  alignas(64) double cosine[chunk_pairs];
  alignas(64) double sine[chunk_pairs];
};

template <class lanes>
void store_angles(pair_chunk& chunk, int at, const angle_lanes<lanes>& angles) {
  lanes::store_doubles(chunk.u + at, angles.u);
  lanes::store_doubles(chunk.theta + at, angles.theta);
  lanes::store_ints(chunk.octant + at, angles.octant);
}

// The pairs at..at + width - 1 of a chunk whose logs and sines are made.
template <class lanes>
void pairs_of_chunk(const pair_chunk& chunk, int at, typename lanes::doubles& first,
                    typename lanes::doubles& second) {
  using ints = typename lanes::ints;
  using doubles = typename lanes::doubles;
  const doubles radius =
      lanes::sqrt(lanes::mul(lanes::broadcast_double(-2.0), lanes::load_doubles(chunk.log_u + at)));
  const doubles cosine = lanes::load_doubles(chunk.cosine + at);
  const doubles sine = lanes::load_doubles(chunk.sine + at);
  const ints q = lanes::load_ints(chunk.octant + at);
  // Octants 0..7: (c, s), (s, c), (-s, c), (-c, s), (-c, -s), (-s, -c), (s, -c), (c, -s).
  const ints swapped = lanes::template shift_right<1>(lanes::add(q, lanes::broadcast(1)));
  const ints x_negative = lanes::template shift_right<2>(lanes::add(q, lanes::broadcast(2)));
  const ints y_negative = lanes::template shift_right<2>(q);
  const doubles x = lanes::negate_odd(x_negative, lanes::select_odd(swapped, sine, cosine));
  const doubles y = lanes::negate_odd(y_negative, lanes::select_odd(swapped, cosine, sine));
  first = lanes::mul(radius, x);
  second = lanes::mul(radius, y);
}

template <class lanes>
void normal_row_vector(int32_t seed, int32_t row, int32_t first_pair, int32_t cell_count, double factor,
                       double* out) {
  using doubles = typename lanes::doubles;
  constexpr int width = lanes::width;
  static_assert(chunk_pairs % width == 0);
  pair_chunk chunk;
  alignas(64) double last_cells[2 * width];
  const doubles scale = lanes::broadcast_double(factor);
  const int64_t pair_count = cell_count / 2 + cell_count % 2;
  const uint32_t row_word = static_cast<uint32_t>(row - 1);
  const uint32_t seed_word = static_cast<uint32_t>(seed);
  for (int64_t start = 0; start < pair_count; start += chunk_pairs) {
    // Whole blocks: lanes past the last pair are drawn and dropped (their
    // counters, pair - 1, stay below 2^32: pair <= 2^30).
    const int64_t pairs_left = pair_count - start;
    const int pairs = pairs_left < chunk_pairs ? static_cast<int>(pairs_left) : chunk_pairs;
    const int blocks = (pairs + width - 1) / width;
    for (int block = 0; block < blocks; ++block) {
      const uint32_t first_word = static_cast<uint32_t>(first_pair - 1 + start + block * width);
      const typename lanes::ints word0 = lanes::add(lanes::broadcast(first_word), lanes::lane_numbers());
      store_angles<lanes>(chunk, block * width, angles_of_words<lanes>(philox_lanes<lanes>(word0, row_word, seed_word)));
    }
    logs_and_sines(blocks * width, chunk.u, chunk.theta, chunk.log_u, chunk.cosine, chunk.sine);
    for (int block = 0; block < blocks; ++block) {
      doubles first;
      doubles second;
      pairs_of_chunk<lanes>(chunk, block * width, first, second);
      first = lanes::mul(scale, first);
      second = lanes::mul(scale, second);
      const int64_t done = 2 * (start + block * width);
      double* cells = out + done;
      const int64_t cells_left = cell_count - done;
      if (cells_left >= 2 * width) {
        lanes::store_interleaved(cells, first, second);
      } else {
        lanes::store_interleaved(last_cells, first, second);
        for (int64_t i = 0; i < cells_left; ++i) cells[i] = last_cells[i];
      }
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
  pair_chunk chunk;
  store_angles<lanes>(chunk, 0, angles_of_words<lanes>(w));
  logs_and_sines(width, chunk.u, chunk.theta, chunk.log_u, chunk.cosine, chunk.sine);
  typename lanes::doubles first;
  typename lanes::doubles second;
  pairs_of_chunk<lanes>(chunk, 0, first, second);
  alignas(64) double cells[2 * width];
  lanes::store_interleaved(cells, first, second);
  for (int i = 0; i < width; ++i) pairs[i] = {cells[2 * i], cells[2 * i + 1]};
}

}  // namespace
