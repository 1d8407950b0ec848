#include "random/cell_normal.h"

#include <Random123/philox.h>

#include <cmath>

namespace {

constexpr uint32_t nugget_stream = 0x6E756767;  // "nugg"

// cos(theta) and sin(theta) by one call of the C library's sincos, which
// is what the compiler has always made of the pair of calls here; named
// explicitly, so that every path takes the same function whatever the
// compiler's choice (a loop of cos and sin calls stays two calls).
void cosine_and_sine(double theta, double& cosine, double& sine) {
#if defined(__GLIBC__)
  ::sincos(theta, &sine, &cosine);
#else
  cosine = std::cos(theta);
  sine = std::sin(theta);
#endif
}

}  // namespace

normal_pair normal_pair_of_angle(double u, int octant, double theta) {
  const double radius = std::sqrt(-2.0 * std::log(u));
  double sine_cosine[2];
  cosine_and_sine(theta, sine_cosine[0], sine_cosine[1]);
  // (cos, sin) of q pi / 4 + theta (even q) or of (q + 1) pi / 4 - theta (odd q):
  // octants 0..7 give (c, s), (s, c), (-s, c), (-c, s), (-c, -s), (-s, -c), (s, -c), (c, -s).
  static constexpr double x_sign[8] = {1.0, 1.0, -1.0, -1.0, -1.0, -1.0, 1.0, 1.0};
  static constexpr double y_sign[8] = {1.0, 1.0, 1.0, 1.0, -1.0, -1.0, -1.0, -1.0};
  const int swapped = ((octant + 1) >> 1) & 1;
  const double x = x_sign[octant] * sine_cosine[swapped];
  const double y = y_sign[octant] * sine_cosine[1 - swapped];
  return {radius * x, radius * y};
}

void logs_and_sines(int count, const double* u, const double* theta, double* log_u, double* cosine, double* sine) {
  for (int i = 0; i < count; ++i) {
    log_u[i] = std::log(u[i]);
    cosine_and_sine(theta[i], cosine[i], sine[i]);
  }
}

normal_pair normal_pair_of_words(const uint32_t words[4]) {
  const uint64_t a = static_cast<uint64_t>(words[0]) | static_cast<uint64_t>(words[1]) << 32;
  const uint64_t b = static_cast<uint64_t>(words[2]) | static_cast<uint64_t>(words[3]) << 32;
  // 53 bits each, converted exactly.
  const double u = static_cast<double>((a >> 11) + 1) * 0x1p-53;
  // v = (b >> 11) 2^-53: its octant q = floor(8 v) is the top 3 of those 53
  // bits and 8 v - q the other 50 times 2^-50, both exact.
  const int q = static_cast<int>(b >> 61);
  const double eighth = static_cast<double>((b >> 11) & ((uint64_t{1} << 50) - 1)) * 0x1p-50;
  // Indexed, not branched: the octant is random, and a mispredicted branch
  // costs more than the rest of the pair.
  const double within[2] = {eighth, 1.0 - eighth};
  return normal_pair_of_angle(u, q, 0.7853981633974483 * within[q & 1]);
}

normal_pair cell_normal_pair(int32_t seed, int32_t row, int32_t pair) {
  using philox = r123::Philox4x32_R<10>;
  const philox::ctr_type counter = {{static_cast<uint32_t>(pair - 1), static_cast<uint32_t>(row - 1), 0u, 0u}};
  const philox::key_type key = {{static_cast<uint32_t>(seed), nugget_stream}};
  const philox::ctr_type w = philox()(counter, key);
  return normal_pair_of_words(w.v);
}

double cell_normal(int32_t seed, int32_t row, int32_t column) {
  // column / 2 rounded up, without column + 1 (no overflow at 2^31 - 1).
  const normal_pair p = cell_normal_pair(seed, row, column / 2 + column % 2);
  return column % 2 == 1 ? p.first : p.second;
}
