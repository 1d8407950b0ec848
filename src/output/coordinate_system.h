// The coordinate system of crs=<definition>: whatever GDAL's user-input
// parser accepts (EPSG:n, WKT, a PROJ string, ...), read once before any
// file is made, and the two texts the copies carry.
#pragma once

#include <string>

struct coordinate_system {
  std::string wkt;       // WKT2, for the GeoTIFF's keys
  std::string esri_wkt;  // single-line WKT1 in Esri's dialect, the text of a .prj file
};

// Reads definition. On failure returns false with the reason in words
// (GDAL missing, or its parser's own message).
bool read_coordinate_system(const std::string& definition, coordinate_system& crs, std::string& reason);

// The .prj file GDAL and Esri tools look for beside a grid: the extension
// of the grid's name replaced by "prj" ("f.asc" -> "f.prj", "f" -> "f.prj").
std::string projection_file_path(const std::string& grid_path);

// Writes the Esri WKT to path (created, or replaced once complete; see
// grid_file.h). On failure returns false with the reason in words.
bool write_projection_file(const std::string& path, const coordinate_system& crs, std::string& reason);
