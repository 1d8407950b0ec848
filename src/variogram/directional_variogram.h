// A directional variogram from the lag cells: the pairs of every cell
// whose mean lag points within a tolerance of a direction (either way), in
// the distance classes of the omnidirectional one, each cell's pairs at
// their mean lag. A cell is half a class wide, so a class's edge is as
// sharp as that.
#pragma once

#include <vector>

#include "variogram/exact_variogram.h"
#include "variogram/lag_cells.h"
#include "variogram/lag_classes.h"

std::vector<variogram_class> directional_variogram(const lag_cells& cells, const lag_classes& classes,
                                                   double direction_degrees, double tolerance_degrees);
