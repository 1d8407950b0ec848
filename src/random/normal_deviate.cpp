/*
 * Polar-method normals from uniform_deviate: each accepted point yields two, and the second is
 * cached in the state for the next call.
 */
#include <cmath>

#include "random/deviates.h"

double normal_deviate(generator_state& random_state, int32_t& seed) {
  if (random_state.has_cached_normal != 0) {
    random_state.has_cached_normal = 0;
    return random_state.cached_normal;
  }
  double x;
  double y;
  double r;
  // Repeats until the point lies strictly inside the unit circle and off the origin, where log(r)
  // / r has no value.
  do {
    x = 2.0 * uniform_deviate(random_state, seed) - 1.0;
    y = 2.0 * uniform_deviate(random_state, seed) - 1.0;
    r = y * y + x * x;
  } while (!(r < 1.0 && r > 0.0));
  const double f = std::sqrt((std::log(r) * -2.0) / r);
  random_state.cached_normal = f * x;
  random_state.has_cached_normal = 1;
  return f * y;
}
