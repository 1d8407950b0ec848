#include "variogram/anisotropic_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <tuple>
#include <vector>

#include "conditioning/point_correlation.h"
#include "threads/worker_threads.h"

namespace {

constexpr double pi = 3.141592653589793;

struct weighted_cells {
  std::vector<double> x;  // each cell's mean lag vector
  std::vector<double> y;
  std::vector<double> gamma;
  std::vector<double> weight;
  double shortest = std::numeric_limits<double>::infinity();
  double longest = 0.0;
};

weighted_cells usable_cells(const lag_cells& cells, const lag_classes& classes) {
  weighted_cells w;
  for (std::size_t k = 0; k < cells.pairs.size(); ++k) {
    cell_lag lag{};
    if (!mean_cell_lag(cells, k, lag) || lag.distance > classes.cutoff) continue;
    w.x.push_back(lag.x);
    w.y.push_back(lag.y);
    w.gamma.push_back(lag.gamma);
    w.weight.push_back(lag.pairs / (lag.distance * lag.distance));
    w.shortest = std::min(w.shortest, lag.distance);
    w.longest = std::max(w.longest, lag.distance);
  }
  return w;
}

// The structure's correlation at a scaled distance r. Matern's Bessel
// function (in long double near 0) costs some microseconds; the search
// reads it from a table over log r instead, cubic between nodes 1/256 of a
// unit of log r apart (within some 1e-12 of the function, below the
// search's own tolerance), and takes it exactly below and above the table.
class structure_shape {
 public:
  structure_shape(covariance_law law, double nu) : law_(law), nu_(nu) {
    if (law != covariance_law::matern) return;
    values_.resize(static_cast<std::size_t>((log_hi - log_lo) * per_unit) + 4);
    for (std::size_t k = 0; k < values_.size(); ++k) {
      values_[k] = correlation_of_distance(law, nu, std::exp(log_lo + (static_cast<double>(k) - 1.0) / per_unit));
    }
  }
  double operator()(double r) const {
    if (values_.empty() || !(r > std::exp(log_lo)) || !(r < std::exp(log_hi))) return correlation_of_distance(law_, nu_, r);
    const double t = (std::log(r) - log_lo) * per_unit;
    const auto k = static_cast<std::size_t>(t);
    const double u = t - static_cast<double>(k);
    const double* v = values_.data() + k;  // v[1] at node k, v[0] before it
    // Catmull-Rom's cubic through v[0..3] between v[1] and v[2].
    return v[1] + 0.5 * u * (v[2] - v[0] + u * (2.0 * v[0] - 5.0 * v[1] + 4.0 * v[2] - v[3] +
                                                u * (3.0 * (v[1] - v[2]) + v[3] - v[0])));
  }

 private:
  static constexpr double log_lo = -9.0;
  static constexpr double log_hi = 6.5;
  static constexpr double per_unit = 256.0;
  covariance_law law_;
  double nu_;
  std::vector<double> values_;
};

// The parameters searched: log range, log range across and the angle in
// radians.
using point = std::array<double, 3>;

struct search_space {
  double log_lo = 0.0;
  double log_hi = 0.0;

  point clamped(point p) const {
    p[0] = std::clamp(p[0], log_lo, log_hi);
    p[1] = std::clamp(p[1], log_lo, log_hi);
    return p;
  }
};

// Nelder and Mead's simplex from start with the given steps, each point
// clamped into the space, until the simplex's values agree or evaluations
// run out.
template <class function>
point simplex_minimum(function f, const search_space& space, point start, const point& steps, double& best_value) {
  constexpr int d = static_cast<int>(std::tuple_size_v<point>);
  std::vector<point> vertex(static_cast<std::size_t>(d + 1), space.clamped(start));
  std::vector<double> value(static_cast<std::size_t>(d + 1));
  for (int k = 0; k < d; ++k) {
    vertex[k + 1][k] += steps[k];
    vertex[k + 1] = space.clamped(vertex[k + 1]);
  }
  for (int k = 0; k <= d; ++k) value[k] = f(vertex[k]);
  const auto along = [&](const point& from, const point& to, double t) {
    point p{};
    for (int k = 0; k < d; ++k) p[k] = from[k] + t * (to[k] - from[k]);
    return space.clamped(p);
  };
  for (int step = 0; step < 500; ++step) {
    std::vector<int> order(static_cast<std::size_t>(d + 1));
    for (int k = 0; k <= d; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return value[a] < value[b]; });
    const int best = order.front(), worst = order.back(), second = order[d - 1];
    if (value[worst] - value[best] <= 1e-11 * std::fabs(value[best]) + 1e-300) break;
    point centre{};
    for (int k = 0; k <= d; ++k) {
      if (k == worst) continue;
      for (int j = 0; j < d; ++j) centre[j] += vertex[k][j] / d;
    }
    const point reflected = along(centre, vertex[worst], -1.0);
    const double reflected_value = f(reflected);
    if (reflected_value < value[best]) {
      const point expanded = along(centre, vertex[worst], -2.0);
      const double expanded_value = f(expanded);
      if (expanded_value < reflected_value) {
        vertex[worst] = expanded;
        value[worst] = expanded_value;
      } else {
        vertex[worst] = reflected;
        value[worst] = reflected_value;
      }
      continue;
    }
    if (reflected_value < value[second]) {
      vertex[worst] = reflected;
      value[worst] = reflected_value;
      continue;
    }
    const point contracted = along(centre, vertex[worst], reflected_value < value[worst] ? -0.5 : 0.5);
    const double contracted_value = f(contracted);
    if (contracted_value < std::min(value[worst], reflected_value)) {
      vertex[worst] = contracted;
      value[worst] = contracted_value;
      continue;
    }
    for (int k = 0; k <= d; ++k) {
      if (k == best) continue;
      vertex[k] = along(vertex[best], vertex[k], 0.5);
      value[k] = f(vertex[k]);
    }
  }
  int best = 0;
  for (int k = 1; k <= d; ++k) {
    if (value[k] < value[best]) best = k;
  }
  best_value = value[best];
  return vertex[best];
}

}  // namespace

double half_turn_angle(double degrees) {
  double a = std::fmod(degrees, 180.0);
  if (a <= -90.0) a += 180.0;
  if (a > 90.0) a -= 180.0;
  return a;
}

fitted_variogram fit_anisotropic_variogram(const lag_cells& cells, const lag_classes& classes,
                                           const fitted_variogram& isotropic, const fit_choices& choices,
                                           int thread_count) {
  fitted_variogram fit = isotropic;
  fit.anisotropic = true;
  fit.fitted = false;
  fit.range_at_bound = false;
  const weighted_cells w = usable_cells(cells, classes);
  if (w.gamma.size() < 3 || !(isotropic.range > 0.0)) return fit;
  search_space space;
  space.log_lo = std::log(w.shortest / 20.0);
  space.log_hi = std::log(w.longest * 20.0);
  // nu as the isotropic fit found it: it shapes the variogram near the
  // origin alike in every direction.
  const structure_shape shape_of(fit.law, fit.nu);
  const auto objective = [&](const point& p, std::vector<double>& shape) {
    const double along_x = std::cos(p[2]), along_y = std::sin(p[2]);
    const double range = std::exp(p[0]), range_y = std::exp(p[1]);
    shape.resize(w.gamma.size());
    for (std::size_t j = 0; j < shape.size(); ++j) {
      const double along = (along_x * w.x[j] + along_y * w.y[j]) / range;
      const double across = (-along_y * w.x[j] + along_x * w.y[j]) / range_y;
      shape[j] = 1.0 - shape_of(std::sqrt(along * along + across * across));
    }
    double nugget = 0.0, partial_sill = 0.0;
    return best_sills_of_shapes(w.gamma, w.weight, shape, choices.with_nugget, nugget, partial_sill);
  };
  const double log_range = std::log(isotropic.range);
  const point steps{0.5, 0.5, 20.0 * pi / 180.0};
  // Each start on a thread of its own; the best in the starts' order.
  constexpr double start_angles[] = {0.0, 45.0, 90.0, 135.0};
  std::array<point, 4> found{};
  std::array<double, 4> value{};
  share_item_ranges(4, 1, thread_count, [&](int64_t begin, int64_t end) {
    std::vector<double> shape;
    const auto f = [&](const point& p) { return objective(p, shape); };
    for (int64_t k = begin; k < end; ++k) {
      const point start{log_range + std::log(1.5), log_range - std::log(1.5), start_angles[k] * pi / 180.0};
      // Once more from where the first search stopped: a simplex that has
      // shrunk across a valley may stop short of its floor.
      found[k] = simplex_minimum(f, space, start, steps, value[k]);
      found[k] = simplex_minimum(f, space, found[k], steps, value[k]);
    }
  });
  std::size_t chosen = 0;
  for (std::size_t k = 1; k < found.size(); ++k) {
    if (value[k] < value[chosen]) chosen = k;
  }
  const point best_point = found[chosen];
  fitted_variogram best = fit;
  best.range = std::exp(best_point[0]);
  best.range_y = std::exp(best_point[1]);
  best.angle_degrees = best_point[2] * (180.0 / pi);
  // The sills and the objective written: the correlation itself, not its table.
  std::vector<double> shape(w.gamma.size());
  for (std::size_t j = 0; j < shape.size(); ++j) shape[j] = 1.0 - structure_correlation(best, w.x[j], w.y[j]);
  best.objective = best_sills_of_shapes(w.gamma, w.weight, shape, choices.with_nugget, best.nugget, best.partial_sill);
  const auto at_bound = [&](double log_length) {
    return log_length >= space.log_hi - 1e-6 || log_length <= space.log_lo + 1e-6;
  };
  best.range_at_bound = at_bound(best_point[0]) || at_bound(best_point[1]);
  if (best.range < best.range_y) {
    std::swap(best.range, best.range_y);
    best.angle_degrees += 90.0;
  }
  best.angle_degrees = half_turn_angle(best.angle_degrees);
  best.fitted = std::isfinite(best.objective);
  return best;
}
