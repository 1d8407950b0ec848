// A variogram model fitted to the empirical one by weighted least squares,
// with the weights N_j / h_j^2 of each class's pairs and lag (gstat's
// default, fit.method 7):
//
//   minimise sum_j N_j / h_j^2 (gamma_j - g(h_j))^2,
//   g(h) = nugget + partial_sill (1 - C(h / range)) for h > 0,
//
// C the law's correlation as the field is drawn with it (so the range is
// the field's length in map units). For a given range (and nu) the model is
// linear in the nugget and the partial sill: they are solved exactly, both
// at or above 0, and the range (and nu) are searched over the profile of
// the objective: a scan over a wide logarithmic span, then a refinement of
// the best valley, so that the optimum does not depend on a start.
#pragma once

#include <vector>

#include "field/modes/covariance_model.h"
#include "variogram/exact_variogram.h"

struct fitted_variogram {
  covariance_law law = covariance_law::exponential;
  double nu = default_matern_nu;  // matern only
  double nugget = 0.0;
  double partial_sill = 0.0;
  double range = 0.0;
  double objective = 0.0;  // the weighted sum of squares at the optimum
  bool fitted = false;     // false: too few classes with pairs to fit
  // The range ran to the end of its search: 20 times the longest lag (the
  // semivariance still rises: no sill within reach of the data) or a 20th
  // of the shortest (no spatial structure the classes can see).
  bool range_at_bound = false;
  // Geometric anisotropy: range along the direction angle_degrees
  // (counterclockwise from east, in (-90, 90]), range_y across it, the
  // longer of the two as range.
  bool anisotropic = false;
  double range_y = 0.0;
  double angle_degrees = 0.0;
};

struct fit_choices {
  bool with_nugget = true;
  bool fit_nu = true;  // matern: nu fitted (else nu as given)
  double nu = default_matern_nu;
};

fitted_variogram fit_variogram(const std::vector<variogram_class>& classes, covariance_law law,
                               const fit_choices& choices);

// g(h) of the fitted model (0 at h = 0); an anisotropic model's averaged
// over the directions.
double fitted_gamma(const fitted_variogram& model, double h);
// g at the lag vector (dx, dy) in map units.
double fitted_gamma_at(const fitted_variogram& model, double dx, double dy);
// The model's correlation of its structure at the lag vector (dx, dy).
double structure_correlation(const fitted_variogram& model, double dx, double dy);

// The nugget and partial sill, both at or above 0 (the nugget 0 without
// with_nugget), that best fit gamma by nugget + partial_sill shape with the
// weights given; returns the weighted sum of squares.
double best_sills_of_shapes(const std::vector<double>& gamma, const std::vector<double>& weight,
                            const std::vector<double>& shape, bool with_nugget, double& nugget, double& partial_sill);
