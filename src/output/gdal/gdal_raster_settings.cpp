/*
 * Gathers what the GDAL raster writers share: GDAL's settings, a thread count for compression, the
 * geotransform and a GeoTIFF's spatial reference. It also opens the output file before GDAL writes
 * it and finishes it after. open_file_for_gdal comes first and finish_file_for_gdal last, and the
 * caller then puts the file in place.
 */
#include "output/gdal/gdal_raster_settings.h"

#include <cstdlib>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>

void configure_gdal_outputs(const gdal_functions& gdal) {
  gdal.CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
  gdal.CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
  ::unsetenv("CPL_TMPDIR");
}

int compression_thread_count(int thread_count) {
  rlimit limit{};
  // Any finite soft limit, whatever its size, gives 1. A failed getrlimit keeps the requested
  // count, and zero or a negative count becomes 1.
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return 1;
  return thread_count > 0 ? thread_count : 1;
}

void grid_geotransform(const run_parameters& p, double transform[6]) {
  // The top edge as the Esri copy's readers compute it: yll + nrows * cs.
  transform[0] = p.xll;
  transform[1] = p.cs;
  transform[2] = 0.0;
  // With yll 100, nrows 3 and cs 10, the top edge is 130. transform[5] is negative, so rows go
  // downward.
  transform[3] = p.yll + static_cast<double>(p.nrows) * p.cs;
  transform[4] = 0.0;
  transform[5] = -p.cs;
}

bool set_geotiff_coordinate_system(const gdal_functions& gdal, GDALDatasetH dataset, const coordinate_system& crs) {
  auto* srs = static_cast<OGRSpatialReferenceH>(crs.srs.get());
  // This sets the order on the object crs holds, so any later use of that object sees it too.
  gdal.OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  return gdal.GDALSetSpatialRef(dataset, srs) == CE_None;
}

bool open_file_for_gdal(grid_file& file, const std::string& path, std::string& reason) {
  struct stat info;
  // When stat fails (no file yet), the path goes on to be opened.
  if (::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  if (!open_grid_file(file, path)) {
    reason = std::strerror(file.error);
    return false;
  }
  // With no temporary path, GDAL has no name to write by, so the output is discarded.
  if (file.temporary_path.empty()) {
    discard_grid_file(file);
    reason = "not a regular file";
    return false;
  }
  return true;
}

bool finish_file_for_gdal(grid_file& file, bool written, std::string& reason) {
  // The caller's reason is kept for an output that was not written.
  if (!written) {
    discard_grid_file(file);
    return false;
  }
  if (!finish_grid_file(file)) {
    reason = std::strerror(file.error);
    return false;
  }
  return true;
}
