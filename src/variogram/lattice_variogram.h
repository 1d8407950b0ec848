// The empirical variogram of points on a lattice (a raster's cells, or
// scattered points moved to nodes), from the lag map: the same classes as
// the exact count, each lag between nodes at its distance on the lattice.
// Points that share a node keep their pairs: those are counted one by one,
// at their exact distances.
#pragma once

#include <vector>

#include "variogram/exact_variogram.h"
#include "variogram/lag_cells.h"
#include "variogram/lag_classes.h"
#include "variogram/point_lattice.h"

// False where the plane's memory cannot be had. cells, where given, also
// gets every pair within the cutoff by its lag vector.
bool lattice_variogram(const point_lattice& lattice, const std::vector<double>& x, const std::vector<double>& y,
                       const std::vector<double>& value, const lag_classes& classes, int thread_count,
                       std::vector<variogram_class>& result, lag_cells* cells);
