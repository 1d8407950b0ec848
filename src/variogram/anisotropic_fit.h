// A model with geometric anisotropy fitted over the lag cells (every
// direction at once) by weighted least squares, the weights N / |h|^2 of
// each cell's pairs at their mean lag, as the isotropic fit weighs its
// classes. The nugget and partial sill are solved exactly for each set of
// the other parameters (two lengths and an angle; matern's nu as the
// isotropic fit found it), which a simplex search finds. The angle's
// objective has several valleys: the search starts from four angles (on
// threads of their own) and keeps the best.
#pragma once

#include "variogram/lag_cells.h"
#include "variogram/lag_classes.h"
#include "variogram/variogram_fit.h"

// isotropic: the same law's isotropic fit, whose range (and nu) the search
// starts from. The result has the longer length as range and the angle in
// (-90, 90]; not fitted with fewer than 3 cells with pairs.
fitted_variogram fit_anisotropic_variogram(const lag_cells& cells, const lag_classes& classes,
                                           const fitted_variogram& isotropic, const fit_choices& choices,
                                           int thread_count);

// The angle in (-90, 90] of a direction given in degrees (a direction and
// its opposite are one).
double half_turn_angle(double degrees);
