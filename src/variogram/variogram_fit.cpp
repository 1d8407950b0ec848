/*
 * Fits the nugget, partial sill, range and, for the Matérn law, nu to the classes that have pairs
 * at a positive lag. Log nu is searched in an outer loop and log range in an inner one, each by a
 * coarse scan refined with golden sections. For each trial range, the shape at the class lags is
 * built, and best_sills_of_shapes solves the two linear coefficients in closed form. The
 * evaluators below then read the fitted model, rotating lags for anisotropic models.
 */
#include "variogram/variogram_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "conditioning/point_correlation.h"

// The five sums are the weighted normal equations. The objective is a convex quadratic, so the
// constrained optimum is either the free solution or a point on the edge n0 = 0 or p = 0. consider
// keeps the lowest feasible candidate.
double best_sills_of_shapes(const std::vector<double>& gamma, const std::vector<double>& weight,
                            const std::vector<double>& shape, bool with_nugget, double& nugget, double& partial_sill) {
  const std::size_t m = gamma.size();
  double s00 = 0.0, s01 = 0.0, s11 = 0.0, g0 = 0.0, g1 = 0.0;
  for (std::size_t j = 0; j < m; ++j) {
    s00 += weight[j];
    s01 += weight[j] * shape[j];
    s11 += weight[j] * shape[j] * shape[j];
    g0 += weight[j] * gamma[j];
    g1 += weight[j] * gamma[j] * shape[j];
  }
  const auto objective = [&](double n0, double p) {
    double sum = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
      const double r = gamma[j] - n0 - p * shape[j];
      sum += weight[j] * r * r;
    }
    return sum;
  };
  // Candidates: the free optimum where feasible, and the two edges.
  double best = std::numeric_limits<double>::infinity();
  const auto consider = [&](double n0, double p) {
    if (!(n0 >= 0.0) || !(p >= 0.0)) return;
    const double value = objective(n0, p);
    if (value < best) {
      best = value;
      nugget = n0;
      partial_sill = p;
    }
  };
  // Cramer's rule on [[s00, s01], [s01, s11]]·(n0, p) = (g0, g1). Example: s00 2, s01 1, s11 1, g0
  // 3, g1 2 give determinant 1, n0 = 3 − 2 = 1 and p = 4 − 3 = 1. The determinant is 0 when all
  // shapes are equal, and then only the edges are tried.
  const double determinant = s00 * s11 - s01 * s01;
  if (with_nugget && determinant > 0.0) {
    consider((g0 * s11 - g1 * s01) / determinant, (s00 * g1 - s01 * g0) / determinant);
  }
  // Edge n0 = 0: the one-variable solution g1 / s11, clamped at 0. This is the only candidate
  // without with_nugget.
  consider(0.0, s11 > 0.0 ? std::max(0.0, g1 / s11) : 0.0);
  if (with_nugget) consider(std::max(0.0, g0 / s00), 0.0);
  return best;
}

namespace {

// The classes that take part: those with pairs at a lag above 0.
struct weighted_lags {
  std::vector<double> lag;
  std::vector<double> gamma;
  std::vector<double> weight;
};

weighted_lags usable_classes(const std::vector<variogram_class>& classes) {
  weighted_lags w;
  for (const variogram_class& c : classes) {
    if (c.pairs == 0 || !(c.lag > 0.0)) continue;
    w.lag.push_back(c.lag);
    w.gamma.push_back(c.gamma);
    // Example: 100 pairs at lag 10 weigh 1, while the same at lag 20 weigh 0.25, so short lags
    // count most.
    w.weight.push_back(static_cast<double>(c.pairs) / (c.lag * c.lag));
  }
  return w;
}

// The best nugget and partial sill for a given range and nu.
double best_sills(const weighted_lags& w, covariance_law law, double nu, double range, bool with_nugget,
                  double& nugget, double& partial_sill) {
  std::vector<double> shape(w.lag.size());
  // The shape is the share of the sill reached at each lag for this range.
  for (std::size_t j = 0; j < w.lag.size(); ++j) shape[j] = 1.0 - correlation_of_distance(law, nu, w.lag[j] / range);
  return best_sills_of_shapes(w.gamma, w.weight, shape, with_nugget, nugget, partial_sill);
}

// The minimum of f over [lo, hi] by golden sections, to a relative
// tolerance in the argument (f taken on a logarithmic scale by callers).
template <class function>
double golden_minimum(function f, double lo, double hi, double tolerance) {
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  double a = lo, b = hi;
  // c and d sit at about 0.382 and 0.618 of [a, b]. Each step drops the end beyond the worse point
  // and reuses the kept point's value, so each step needs only one new evaluation.
  double c = b - ratio * (b - a), d = a + ratio * (b - a);
  double fc = f(c), fd = f(d);
  while (b - a > tolerance) {
    if (fc < fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - ratio * (b - a);
      fc = f(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + ratio * (b - a);
      fd = f(d);
    }
  }
  return fc < fd ? c : d;
}

// The minimum of f over [lo, hi]: a scan of steps + 1 even points, then
// golden sections between the best point's neighbours (within [lo, hi]).
template <class function>
double scanned_minimum(function f, double lo, double hi, int steps, double tolerance) {
  int best_step = 0;
  double best_value = std::numeric_limits<double>::infinity();
  for (int k = 0; k <= steps; ++k) {
    const double value = f(lo + (hi - lo) * k / steps);
    if (value < best_value) {
      best_value = value;
      best_step = k;
    }
  }
  // The bracket spans the best scan point's neighbours, clamped to [lo, hi]. Example: 96 steps
  // over a span of 10 give a bracket about 0.21 wide.
  const double step = (hi - lo) / steps;
  return golden_minimum(f, lo + step * std::max(0, best_step - 1), lo + step * std::min(steps, best_step + 1),
                        tolerance);
}

// The best log range for a given nu: a scan, then the best valley refined.
double best_log_range(const weighted_lags& w, covariance_law law, double nu, bool with_nugget, double& objective,
                      bool& at_bound) {
  const double shortest = *std::min_element(w.lag.begin(), w.lag.end());
  const double longest = *std::max_element(w.lag.begin(), w.lag.end());
  // Example: lags 5 to 100 give a search from ln 0.25 to ln 2000.
  const double lo = std::log(shortest / 20.0);
  const double hi = std::log(longest * 20.0);
  const auto profile = [&](double log_range) {
    double n0 = 0.0, p = 0.0;
    return best_sills(w, law, nu, std::exp(log_range), with_nugget, n0, p);
  };
  const double at = scanned_minimum(profile, lo, hi, 96, 1e-12);
  objective = profile(at);
  at_bound = at >= hi - 1e-6 || at <= lo + 1e-6;
  return at;
}

}  // namespace

double structure_correlation(const fitted_variogram& model, double dx, double dy) {
  if (!model.anisotropic) return correlation_of_distance(model.law, model.nu, std::sqrt(dx * dx + dy * dy) / model.range);
  const double angle = model.angle_degrees * (3.141592653589793 / 180.0);
  // The lag is rotated into the model's axes, and each component is divided by its own range. At
  // angle 0, along is dx / range and across is dy / range_y.
  const double along = (std::cos(angle) * dx + std::sin(angle) * dy) / model.range;
  const double across = (-std::sin(angle) * dx + std::cos(angle) * dy) / model.range_y;
  return correlation_of_distance(model.law, model.nu, std::sqrt(along * along + across * across));
}

double fitted_gamma_at(const fitted_variogram& model, double dx, double dy) {
  // The zero lag stays at 0 even with a nugget, since the nugget is the jump just beyond it.
  if (dx == 0.0 && dy == 0.0) return 0.0;
  return model.nugget + model.partial_sill * (1.0 - structure_correlation(model, dx, dy));
}

double fitted_gamma(const fitted_variogram& model, double h) {
  if (h <= 0.0) return 0.0;
  if (!model.anisotropic) {
    return model.nugget + model.partial_sill * (1.0 - correlation_of_distance(model.law, model.nu, h / model.range));
  }
  // The mean over 180 directions, a degree apart (a lag and its opposite
  // are alike).
  double sum = 0.0;
  for (int k = 0; k < 180; ++k) {
    const double direction = k * (3.141592653589793 / 180.0);
    sum += fitted_gamma_at(model, h * std::cos(direction), h * std::sin(direction));
  }
  return sum / 180.0;
}

fitted_variogram fit_variogram(const std::vector<variogram_class>& classes, covariance_law law,
                               const fit_choices& choices) {
  fitted_variogram fit;
  fit.law = law;
  fit.nu = choices.nu;
  const weighted_lags w = usable_classes(classes);
  if (w.lag.size() < 3) return fit;
  double objective = 0.0;
  if (law == covariance_law::matern && choices.fit_nu) {
    // nu from the least the field takes to 10 (beyond, the gaussian).
    const auto for_nu = [&](double log_nu) {
      double value = 0.0;
      bool at_bound = false;
      best_log_range(w, law, std::exp(log_nu), choices.with_nugget, value, at_bound);
      return value;
    };
    // Each of the 25 scanned nu values runs a full range search. The range search below is then
    // redone at the chosen nu.
    fit.nu = std::exp(scanned_minimum(for_nu, std::log(least_matern_nu), std::log(10.0), 24, 1e-9));
  }
  const double log_range = best_log_range(w, law, fit.nu, choices.with_nugget, objective, fit.range_at_bound);
  fit.range = std::exp(log_range);
  // The sills are solved again at the final range so the outputs match it. A non-finite objective
  // leaves fitted false.
  fit.objective = best_sills(w, law, fit.nu, fit.range, choices.with_nugget, fit.nugget, fit.partial_sill);
  fit.fitted = std::isfinite(fit.objective);
  return fit;
}
