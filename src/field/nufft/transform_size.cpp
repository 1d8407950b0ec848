/*
 * Finds the smallest 2^a 3^b 5^c at or above n: for n = 100, 25 doubled twice gives 100.
 */
#include "field/nufft/transform_size.h"

#include <algorithm>

int64_t smooth_transform_size(int64_t n) {
  int64_t best = 1;
  while (best < n) best *= 2;
  for (int64_t p5 = 1; p5 < 2 * n; p5 *= 5) {
    for (int64_t p3 = p5; p3 < 2 * n; p3 *= 3) {
      int64_t m = p3;
      while (m < n) m *= 2;
      best = std::min(best, m);
    }
  }
  return best;
}
