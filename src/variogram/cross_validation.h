// Leave-one-out cross-validation of a fitted variogram from one
// factorization (Dubrule's identities), as kriging each datum from all the
// others would give it, without n refits. With C the data's covariance
// under the model (the nugget on the diagonal):
//
//   simple, mean m:  residual_i = (C^-1 (z - m))_i / (C^-1)_ii,
//                    variance_i = 1 / (C^-1)_ii
//   ordinary:        the same with C^-1 replaced by the top-left block of
//                    the bordered matrix's inverse,
//                    C^-1 - C^-1 1 1' C^-1 / (1' C^-1 1)
//
// The residual is the datum less its prediction (observed - predicted, as
// gstat's krige.cv gives it).
#pragma once

#include <cstddef>
#include <vector>

#include "conditioning/kriging.h"
#include "variogram/variogram_fit.h"

struct cross_validated_datum {
  double prediction = 0.0;
  double residual = 0.0;  // value - prediction
  double sd = 0.0;        // the kriging standard deviation
};

struct cross_validation_summary {
  double mean_error = 0.0;        // mean of the residuals
  double root_mean_square = 0.0;  // of the residuals
  double mean_squared_z = 0.0;    // mean of residual^2 / sd^2: near 1 where the model's spread is right
};

// False where the covariance is not numerically positive definite (two
// data at one place without a nugget), with data untouched.
bool cross_validate(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& value,
                    const fitted_variogram& model, kriging_kind kind, std::vector<cross_validated_datum>& data);

cross_validation_summary summarize(const std::vector<cross_validated_datum>& data);
