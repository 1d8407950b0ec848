#include "embedding/spectrum_noise.h"

#include <Random123/philox.h>

#include <cmath>

namespace {

constexpr uint32_t embedding_stream = 0x656D6264;  // "embd"
constexpr double two_pi = 6.283185307179586;

noise_pair normal_pair(int32_t seed, const r123::Philox4x32_R<10>::ctr_type& counter) {
  using philox = r123::Philox4x32_R<10>;
  const philox::key_type key = {{static_cast<uint32_t>(seed), embedding_stream}};
  const philox::ctr_type w = philox()(counter, key);
  const uint64_t x = static_cast<uint64_t>(w[0]) | static_cast<uint64_t>(w[1]) << 32;
  const uint64_t y = static_cast<uint64_t>(w[2]) | static_cast<uint64_t>(w[3]) << 32;
  // 53 bits each, converted exactly; u > 0 keeps the logarithm finite.
  const double u = static_cast<double>((x >> 11) + 1) * 0x1p-53;
  const double v = static_cast<double>(y >> 11) * 0x1p-53;
  const double radius = std::sqrt(-2.0 * std::log(u));
  const double angle = two_pi * v;
  return {radius * std::cos(angle), radius * std::sin(angle)};
}

}  // namespace

noise_pair spectrum_noise(int32_t seed, int64_t k1, int64_t k2) {
  return normal_pair(seed, {{static_cast<uint32_t>(k2), static_cast<uint32_t>(k1), 0u, 0u}});
}

double point_noise(int32_t seed, int64_t index) {
  const auto bits = static_cast<uint64_t>(index);
  return normal_pair(seed, {{static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), 1u, 0u}}).a;
}
