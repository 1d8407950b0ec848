// What the rasters written through GDAL share: GDAL's settings, the
// threads its compression may use, the grid's georeference and a GeoTIFF's
// coordinate system.
#pragma once

#include "cli/run_parameters.h"
#include "output/gdal/coordinate_system.h"
#include "output/gdal/gdal_library.h"
#include "output/files/grid_file.h"

#include <string>

// GDAL's settings for the outputs: no side files (.aux.xml) and no folder
// listings; a scratch file beside the output, where its name is known and
// an interruption can remove it.
void configure_gdal_outputs(const gdal_functions& gdal);

// GDAL's compression threads wait for each other without a way out: one
// that cannot start for want of address space leaves the output waiting
// forever. Under a limit on the address space the output is compressed on
// the calling thread alone: slower, the same bytes.
int compression_thread_count(int thread_count);

// The grid's geotransform: the upper-left corner at (xll, yll + nrows * cs),
// cells of cs by -cs, row 1 on top.
void grid_geotransform(const run_parameters& p, double transform[6]);

// Gives the dataset crs, easting before northing as GeoTIFF keys always
// are; false when GDAL refuses it.
bool set_geotiff_coordinate_system(const gdal_functions& gdal, GDALDatasetH dataset, const coordinate_system& crs);

// Opens file at path for GDAL to write by its temporary name. GDAL writes
// a raster out of order: a FIFO or a device cannot hold it. A FIFO is
// known by its type, never opened (opening one that has no reader waits
// for a reader forever); anything else is opened as every output is,
// which says why a folder or a socket cannot be written. False with the
// reason, nothing left behind.
bool open_file_for_gdal(grid_file& file, const std::string& path, std::string& reason);

// Ends GDAL's writing of file: discarded where it was not written, else
// finished for the caller to put in place. False with the reason where it
// was not written (the reason given) or cannot be finished.
bool finish_file_for_gdal(grid_file& file, bool written, std::string& reason);
