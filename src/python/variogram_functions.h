// randgrid.variogram() and randgrid.fit_variogram(): the empirical variogram
// and the study of randgrid-variogram on arrays of points.
#pragma once

#include <pybind11/pybind11.h>

void add_variogram_functions(pybind11::module_& m);
