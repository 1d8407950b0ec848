// The correlation of the field's values at two points, as kriging needs
// it: the exact covariance of the model the modes are drawn from (see
// field/covariance_model.h), divided by the variance. Points are in cells,
// x eastward from the first column's centre and y northward, so the offset
// (dx, dy) is turned and scaled by the model's frame exactly as the modes'
// wave vectors are: h = sqrt((d1 / lx)^2 + (d2 / ly)^2) with
// d1 = dx ca + dy sa along corr-length-x and d2 = -dx sa + dy ca across it.
#pragma once

#include <cmath>

#include "field/covariance_model.h"

struct point_correlation {
  covariance_law law;
  double nu;  // matern only
  model_frame frame;
};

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
  return correlation_of_distance(c.law, c.nu, scaled_distance(c.frame, dx, dy));
}
