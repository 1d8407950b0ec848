// One measured value at a point, as the field is conditioned on it.
#pragma once

struct measured_point {
  double x;      // map coordinates, in the grid's georeference
  double y;
  double value;  // as measured, before any logarithm
};
