// The coordinate system of crs=<definition>: whatever GDAL's user-input
// parser accepts (EPSG:n, WKT, a PROJ string, ...), read once before any
// file is made.
//
// GDAL's object is kept as read, not passed on as WKT: a compound system
// given by its code (EPSG:7415, horizontal + vertical) would come back from
// WKT without its parts' codes, and GDAL writes a part without a code into
// a GeoTIFF as user-defined, or not at all (the vertical one).
#pragma once

#include <memory>
#include <string>

#include "output/files/grid_file.h"

// Destroys GDAL's object (an OGRSpatialReferenceH).
struct spatial_reference_release {
  void operator()(void* srs) const;
};

struct coordinate_system {
  std::unique_ptr<void, spatial_reference_release> srs;  // GDAL's object, as the definition made it
  std::string esri_wkt;  // single-line WKT1 in Esri's dialect, the text of a .prj file; empty when it has none
};

// Reads definition. On failure returns false with the reason in words
// (GDAL's parser's own message); gdal_missing tells when GDAL itself
// cannot be loaded (then reason is the loader's).
bool read_coordinate_system(const std::string& definition, coordinate_system& crs, std::string& reason,
                            bool& gdal_missing);

// The system as single-line WKT2 (2019), as CF's crs_wkt and rioxarray
// take it. False with the reason where GDAL cannot give it.
bool coordinate_system_wkt(const coordinate_system& crs, std::string& wkt, std::string& reason);

// The .prj file GDAL and Esri tools look for beside a grid: the extension
// of the grid's name replaced by "prj" ("f.asc" -> "f.prj", "f" -> "f.prj").
std::string projection_file_path(const std::string& grid_path);

// Writes the Esri WKT to path through file and finishes it (see
// grid_file.h): the caller puts it in place. On failure returns false with
// the reason in words.
bool write_projection_file(grid_file& file, const std::string& path, const coordinate_system& crs,
                           std::string& reason);
