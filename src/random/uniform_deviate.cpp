/*
 * Subtractive lagged-Fibonacci uniforms: initialise seeds and stirs a 55-entry table, then each
 * draw steps two indices 31 apart, replaces one entry by its difference from the other modulo
 * 4000000 and scales it into [0, 1).
 */
#include <cmath>

#include "random/deviates.h"

namespace {

constexpr double modulus = 4000000.0;
constexpr double seed_offset = 1618033.0;
constexpr double scale = 2.5e-7;  // multiplied, not divided: the last bit differs
constexpr int table_length = 55;
constexpr int seeding_stride = 21;
constexpr int index_gap = 31;
constexpr int warm_up_offset = 30;
constexpr int warm_up_passes = 4;

// Fills the lag table from a negative seed (or the stand-in for a
// non-negative one) and rewinds both indices.
void initialise(generator_state& random_state, int32_t seed) {
  double* table = random_state.lag_table;
  const double b = static_cast<double>(seed) + seed_offset;
  // floor keeps start in [0, modulus) even for negative b; seed -42 gives b = start = 1617991.
  const double start = b - modulus * std::floor(b / modulus);
  table[table_length] = start;
  double prev = start;
  double next = 1.0;
  for (int i = 1; i < table_length; ++i) {
    // 21 and 55 share no factor, so i = 1..54 fills entries 1..54 once each.
    table[(seeding_stride * i) % table_length] = next;
    double t = prev - next;
    if (t < 0.0) t += modulus;
    prev = next;
    next = t;
  }
  for (int pass = 0; pass < warm_up_passes; ++pass) {
    for (int i = 1; i <= table_length; ++i) {
      double d = table[i] - table[1 + (i + warm_up_offset) % table_length];
      if (d < 0.0) d += modulus;
      table[i] = d;
    }
  }
  random_state.draw_index = 0;
  // With the lag 31 ahead, the first draw subtracts entry 32 from entry 1; lag_index never returns
  // to 0.
  random_state.lag_index = index_gap;
}

}  // namespace

double uniform_deviate(generator_state& random_state, int32_t& seed) {
  const bool never_initialised = random_state.lag_index == 0;
  if (seed < 0 || never_initialised) {
    initialise(random_state, seed < 0 ? seed : ~seed);
    seed = 1;
  }
  if (++random_state.draw_index == table_length + 1) random_state.draw_index = 1;
  if (++random_state.lag_index == table_length + 1) random_state.lag_index = 1;
  double* table = random_state.lag_table;
  double d = table[random_state.draw_index] - table[random_state.lag_index];
  if (d < 0.0) d += modulus;
  table[random_state.draw_index] = d;
  return d * scale;
}
