#include "random/cell_normal.h"

#include <Random123/philox.h>

#include <cmath>

namespace {

constexpr uint32_t nugget_stream = 0x6E756767;  // "nugg"

}  // namespace

double cell_normal(int32_t seed, int32_t row, int32_t column) {
  using philox = r123::Philox4x32_R<10>;
  const philox::ctr_type counter = {{static_cast<uint32_t>(column - 1), static_cast<uint32_t>(row - 1), 0u, 0u}};
  const philox::key_type key = {{static_cast<uint32_t>(seed), nugget_stream}};
  const philox::ctr_type w = philox()(counter, key);
  const uint64_t a = static_cast<uint64_t>(w[0]) | static_cast<uint64_t>(w[1]) << 32;
  const uint64_t b = static_cast<uint64_t>(w[2]) | static_cast<uint64_t>(w[3]) << 32;
  // 53 bits each, converted exactly.
  const double u = static_cast<double>((a >> 11) + 1) * 0x1p-53;
  const double v = static_cast<double>(b >> 11) * 0x1p-53;
  const double radius = std::sqrt(-2.0 * std::log(u));
  return radius * std::cos(6.283185307179586 * v);
}
