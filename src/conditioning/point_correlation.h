// The correlation of the field's values at two points, as kriging needs
// it: the exact covariance of the model the modes are drawn from (see
// field/modes/covariance_model.h), divided by the variance. Points are in cells,
// x eastward from the first column's centre and y northward, so the offset
// (dx, dy) is turned and scaled by the model's frame exactly as the modes'
// wave vectors are: h = sqrt((d1 / lx)^2 + (d2 / ly)^2) with
// d1 = dx ca + dy sa along corr-length-x and d2 = -dx sa + dy ca across it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "field/modes/covariance_model.h"

// One modelled structure of a nested model: its law at h / scale, times
// its share of the variance.
struct correlation_part {
  covariance_law law;
  double share;
  double scale;
};

struct point_correlation {
  covariance_law law;
  double nu;  // matern only (every matern part's)
  model_frame frame;
  // Nested structures and a nugget: C(h) = sum_k share_k C_k(h / scale_k)
  // for h > 0, and C(0) = at_zero, 1 for a model: the nugget's share
  // 1 - sum_k share_k belongs to lag 0 alone, as gstat counts it, so
  // kriging passes through a datum at its own place and smooths elsewhere.
  // Empty: the one law, C(0) = 1. White noise alone (the nugget without
  // a structure) is one part of share 0.
  std::vector<correlation_part> parts{};
  double at_zero = 1.0;
};

// A correlation split for the transform of the corrections: the parts a
// table interpolates (smooth away from 0), and the spherical ones, whose
// kink at the range no interpolation follows; the smooth ones keep lag 0's
// value less the spherical shares, so that both add up to the correlation.
struct correlation_split {
  point_correlation smooth;
  std::vector<correlation_part> sphericals;
};

correlation_split split_spherical_parts(const point_correlation& c);

// The correlation of the model's words (law, structures, nugget, frame).
point_correlation make_point_correlation(const covariance_model& m, int32_t mode_count);

// C of the correlation at the scaled distance h >= 0, parts and nugget
// included.
double model_correlation(const point_correlation& c, double h);

// C(h) of the law at the scaled distance h >= 0, C(0) = 1:
//   classic      exp(-h^2 / 4) I0(h^2 / 4)  (a normal radius in a uniform direction)
//   gaussian     exp(-h^2)
//   exponential  exp(-h)
//   matern       2^(1 - nu) / Gamma(nu) h^nu K_nu(h)
//   spherical    1 - 1.5 h + 0.5 h^3 below 1, 0 beyond
double correlation_of_distance(covariance_law law, double nu, double h);

// The scaled distance of the offset (dx, dy) in cells.
inline double scaled_distance(const model_frame& f, double dx, double dy) {
  const double along = (dx * f.cos_angle + dy * f.sin_angle) / f.length_x;
  const double across = (dy * f.cos_angle - dx * f.sin_angle) / f.length_y;
  return std::sqrt(along * along + across * across);
}

inline double correlation_at(const point_correlation& c, double dx, double dy) {
  return model_correlation(c, scaled_distance(c.frame, dx, dy));
}
