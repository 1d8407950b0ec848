// The distance classes of an empirical variogram, as geostatistics
// packages count them: the first class [0, width], then (k width,
// (k + 1) width] up to the cutoff. A pair at distance 0 (two data at one
// place) belongs to the first class.
#pragma once

#include <cstddef>
#include <cstdint>

struct lag_classes {
  double cutoff;  // pairs farther apart than this do not count
  double width;
};

// The number of classes: as many widths as reach the cutoff, the last one
// cut short by it where the cutoff is not a whole number of widths.
int32_t lag_class_count(const lag_classes& classes);

// The class of a pair at distance d, or -1 beyond the cutoff. The class
// edges are the products k * width, compared exactly, so that a distance
// on an edge falls in the class below it whatever the division's rounding.
int32_t lag_class_of(double d, const lag_classes& classes);

// The classes without a cutoff or width given: the cutoff 0.33333 of the
// diagonal of the data's bounding box (the fraction gstat uses, so that
// its bins and these are the same), 15 classes.
lag_classes default_lag_classes(const double* x, const double* y, std::size_t count);
