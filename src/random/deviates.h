// Random deviates: a subtractive lagged-Fibonacci generator (lags 55 and
// 24, whole numbers modulo 4000000 held exactly in doubles) and standard
// normal deviates made from it by the polar method. Each run owns its
// generator's state, so that runs in different threads draw independently.
//
// Typical use:
//   generator_state state{};
//   int32_t seed = -42;                        // negative: the next draw initialises
//   uniform_deviate(state, seed);              // initialises, sets seed to 1
//   clear_cached_normal(state);
//   double u = uniform_deviate(state, seed);   // in [0, 1)
//   double z = normal_deviate(state, seed);    // mean 0, variance 1
//
// One seed always yields one and the same sequence: the uniform deviates bit
// for bit on every IEEE 754 machine, because every sum and difference is of
// whole numbers below 2^23.
#pragma once

#include <cstdint>

// The whole generator state: zero before the first draw; nothing is
// allocated.
struct generator_state {
  double lag_table[56];  // entries 1..55 hold the last 55 whole numbers; 0 unused
  int32_t draw_index;    // entry replaced by the last draw
  int32_t lag_index;     // entry subtracted by the last draw; 0 only before any initialisation
  double cached_normal;  // second deviate of the last accepted polar pair
  int32_t has_cached_normal;
};

// Uniform deviate in [0, 1). A negative seed first initialises the generator
// from it and sets the seed to 1. A seed of zero or more met before the
// generator was ever initialised would leave it subtracting each entry from
// itself (0.0 forever), so such a seed initialises from ~seed (= -seed - 1)
// instead; every negative seed is used exactly as given.
double uniform_deviate(generator_state& state, int32_t& seed);

// Standard normal deviate. Returns the second value of an accepted pair and
// keeps the first for the next call.
double normal_deviate(generator_state& state, int32_t& seed);

// Forgets a normal deviate held over from earlier draws.
inline void clear_cached_normal(generator_state& state) { state.has_cached_normal = 0; }
