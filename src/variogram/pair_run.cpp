#include "variogram/pair_run.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "variogram/pair_run_sums.h"

pair_classes make_pair_classes(const lag_classes& classes) {
  pair_classes c;
  c.classes = classes;
  c.count = lag_class_count(classes);
  const double cutoff = classes.cutoff;
  const double infinity = std::numeric_limits<double>::infinity();
  if (std::isinf(cutoff)) {
    c.most_square = infinity;
  } else {
    // cutoff^2 rounds to within an ulp or so of the largest square whose
    // root is within the cutoff: step from there to it.
    double s = std::min(cutoff * cutoff, std::numeric_limits<double>::max());
    while (s > 0.0 && std::sqrt(s) > cutoff) s = std::nextafter(s, 0.0);
    while (s < std::numeric_limits<double>::max() && std::sqrt(std::nextafter(s, infinity)) <= cutoff) {
      s = std::nextafter(s, infinity);
    }
    c.most_square = s;
  }
  c.edges.resize(static_cast<std::size_t>(c.count) + 1);
  c.edges[0] = -infinity;
  for (int32_t k = 1; k <= c.count; ++k) c.edges[k] = k * classes.width;
  std::copy_n(c.edges.begin(), std::min<std::size_t>(16, c.edges.size()), c.first_edges);
  // With width, 1 / width and the products k * width normal numbers, each
  // of them and d * (1 / width) is within half an ulp of the exact value,
  // so the truncated quotient lies within one of the class (the class
  // count is far below 2^50).
  c.inverse_width = 1.0 / classes.width;
  c.guess_within_one =
      std::isnormal(classes.width) && std::isnormal(c.inverse_width) && std::isfinite(c.edges[c.count]);
  return c;
}

namespace {

// The class by lag_class_of: right for any classes.
void baseline_pair_run(const pair_classes& c, double x, double y, double value, const double* run_x,
                       const double* run_y, const double* run_value, int64_t count, pair_sums* sums) {
  packed_pairs p;
  for (int64_t first = 0; first < count; first += run_piece) {
    const auto size = static_cast<int32_t>(std::min<int64_t>(run_piece, count - first));
    int32_t n = 0;
    for (int32_t j = 0; j < size; ++j) {
      const double dx = x - run_x[first + j];
      const double dy = y - run_y[first + j];
      const double s = dx * dx + dy * dy;
      const double dz = value - run_value[first + j];
      // Written for every entry, kept for those within the cutoff: no
      // branch to mispredict on the many that are not.
      p.distance[n] = s;
      p.square[n] = dz * dz;
      n += s <= c.most_square ? 1 : 0;
    }
    for (int32_t k = 0; k < n; ++k) {
      p.distance[k] = std::sqrt(p.distance[k]);
      p.lag_class[k] = lag_class_of(p.distance[k], c.classes);
    }
    add_in_order(p, 0, n, sums);
  }
}

}  // namespace

pair_run_function pair_run_baseline() { return baseline_pair_run; }

pair_run_function best_pair_run(const pair_classes& c) {
#if defined(__x86_64__)
  if (c.guess_within_one) {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return pair_run_avx512();
    if (__builtin_cpu_supports("avx2")) return pair_run_avx2();
  }
#endif
  return pair_run_baseline();
}
