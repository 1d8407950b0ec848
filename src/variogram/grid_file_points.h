// The cells of a grid file as randgrid writes it (six header lines with
// 13-character keys, then the rows, the northern one first) as measured
// points: every cell that is not the no-data value is a point at its centre.
#pragma once

#include <string>
#include <vector>

#include "conditioning/measured_point.h"
#include "variogram/point_lattice.h"

// True when the file at path starts as a grid file does (its first three
// keys, each padded with blanks to 13 characters).
bool looks_like_grid_file(const std::string& path);

// False with reason (one line, no line end) where the header or a cell
// cannot be read, or a row has the wrong number of cells. lattice, where
// given, gets each point's cell as its node.
bool read_grid_file_points(const std::string& path, std::vector<measured_point>& points, std::string& reason,
                           point_lattice* lattice = nullptr);
