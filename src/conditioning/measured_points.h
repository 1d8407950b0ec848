// Measured values at points, which the field is conditioned on, read with
// GDAL's vector library: a CSV file whose header names the columns x, y
// and the value's column, or the first point layer of any dataset GDAL
// reads as vectors (GeoPackage, shapefile, GeoJSON...), its coordinates
// taken from the points and the value from a field.
//
// Everything is checked before the points are handed on, so that a run
// with bad data stops before any work: numbers are read strictly and
// whatever the locale, each must be finite, and no two points may lie at
// exactly the same place.
#pragma once

#include <string>
#include <vector>

#include "conditioning/measured_point.h"
#include "output/gdal/gdal_library.h"


// Reads every point of path. field names the value's column or field,
// matched without regard to letter case (as are a CSV file's x and y).
// log_values: the values' logarithms will be taken, so each must be above 0.
// True with the points, possibly none; or false with reason, one line
// without a line end that says what is wrong and where (CSV: "line N", the
// header being line 1; other formats: "feature N", its feature id). The
// reason does not name the file: the caller does.
bool read_measured_points(const gdal_functions& gdal, const std::string& path, const std::string& field,
                          bool log_values, std::vector<measured_point>& points, std::string& reason);

// One number as the whole of text, blanks (spaces, tabs) around it aside:
// plain decimal notation with an optional sign and exponent, correctly
// rounded, the decimal point always ".". False for anything else, for
// infinities and NaN, and for magnitudes the double range cannot hold.
bool read_finite_number(const std::string& text, double& number);
