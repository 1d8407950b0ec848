#include "random/cell_normal.h"

#include <Random123/philox.h>

#include <cmath>

namespace {

constexpr uint32_t nugget_stream = 0x6E756767;  // "nugg"

}  // namespace

normal_pair cell_normal_pair(int32_t seed, int32_t row, int32_t pair) {
  using philox = r123::Philox4x32_R<10>;
  const philox::ctr_type counter = {{static_cast<uint32_t>(pair - 1), static_cast<uint32_t>(row - 1), 0u, 0u}};
  const philox::key_type key = {{static_cast<uint32_t>(seed), nugget_stream}};
  const philox::ctr_type w = philox()(counter, key);
  const uint64_t a = static_cast<uint64_t>(w[0]) | static_cast<uint64_t>(w[1]) << 32;
  const uint64_t b = static_cast<uint64_t>(w[2]) | static_cast<uint64_t>(w[3]) << 32;
  // 53 bits each, converted exactly.
  const double u = static_cast<double>((a >> 11) + 1) * 0x1p-53;
  const double v = static_cast<double>(b >> 11) * 0x1p-53;
  const double radius = std::sqrt(-2.0 * std::log(u));
  const double eighths = v * 8.0;
  const double octant = std::floor(eighths);
  double within = eighths - octant;
  const int q = static_cast<int>(octant);
  if (q & 1) within = 1.0 - within;
  const double theta = 0.7853981633974483 * within;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  // (cos, sin) of q pi / 4 + theta (even q) or of (q + 1) pi / 4 - theta (odd q).
  double x = 0.0;
  double y = 0.0;
  switch (q) {
    case 0: x = c, y = s; break;
    case 1: x = s, y = c; break;
    case 2: x = -s, y = c; break;
    case 3: x = -c, y = s; break;
    case 4: x = -c, y = -s; break;
    case 5: x = -s, y = -c; break;
    case 6: x = s, y = -c; break;
    default: x = c, y = -s; break;
  }
  return {radius * x, radius * y};
}

double cell_normal(int32_t seed, int32_t row, int32_t column) {
  const normal_pair p = cell_normal_pair(seed, row, (column + 1) / 2);
  return column % 2 == 1 ? p.first : p.second;
}
