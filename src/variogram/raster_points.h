// The cells of a raster GDAL reads (GeoTIFF and the like) as measured
// points: every cell of the first band that is not its no-data value and is
// finite is a point at its centre, in the raster's map coordinates.
#pragma once

#include <string>
#include <vector>

#include "conditioning/measured_point.h"
#include "output/gdal/gdal_library.h"
#include "variogram/point_lattice.h"

enum class raster_reading { not_a_raster, read, failed };

// not_a_raster where GDAL opens no raster there (a CSV file, a point
// layer): the caller reads the points as vector data. failed with reason
// (one line, no line end) for a raster that cannot be used: no band, a
// rotated or sheared grid, a read that fails. lattice, where given, gets
// each point's cell as its node.
raster_reading read_raster_points(const gdal_functions& gdal, const std::string& path,
                                  std::vector<measured_point>& points, std::string& reason,
                                  point_lattice* lattice = nullptr);
