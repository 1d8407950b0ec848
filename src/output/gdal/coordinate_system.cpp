/*
 * Reads a crs= definition into a GDAL spatial reference held by coordinate_system, then turns it
 * into WKT texts and a .prj file beside a grid. read_coordinate_system must succeed first: it sets
 * srs and, where GDAL can give it, esri_wkt. coordinate_system_wkt needs srs, and
 * write_projection_file needs esri_wkt. Every GDAL call goes through the table load_gdal returns.
 */
#include "output/gdal/coordinate_system.h"

#include <cerrno>
#include <cstring>

#include "cli/printable_path.h"
#include "output/gdal/gdal_library.h"
#include "output/gdal/gdal_failures.h"
#include "output/files/grid_file.h"

namespace {

// Exports on one line in the given format. An empty text counts as a failure, and text is left
// unchanged then. GDAL's buffer is freed either way.
bool export_wkt(const gdal_functions& gdal, OGRSpatialReferenceH srs, const char* format, std::string& text) {
  const char* const options[] = {format, "MULTILINE=NO", nullptr};
  char* wkt = nullptr;
  const bool exported = gdal.OSRExportToWktEx(srs, &wkt, options) == OGRERR_NONE && wkt != nullptr && *wkt != '\0';
  if (exported) text = wkt;
  gdal.VSIFree(wkt);
  return exported;
}

}  // namespace

// An srs exists only once GDAL has loaded, and a loaded library is kept, so this call only fetches
// the table.
void spatial_reference_release::operator()(void* srs) const {
  std::string reason;
  if (const gdal_functions* gdal = load_gdal(reason); gdal != nullptr) gdal->OSRDestroySpatialReference(srs);
}

bool read_coordinate_system(const std::string& definition, coordinate_system& crs, std::string& reason,
                            bool& gdal_missing) {
  const gdal_functions* gdal = load_gdal(reason);
  gdal_missing = gdal == nullptr;
  if (gdal == nullptr) return false;
  // The scope catches the parser's own messages, so the reason can be GDAL's words. On a fatal
  // error, its line starts with this prefix.
  gdal_failures failures(*gdal, "crs \"" + printable_path(definition) + "\" cannot be read: ");
  OGRSpatialReferenceH srs = gdal->OSRNewSpatialReference(nullptr);
  if (srs == nullptr) {
    reason = std::strerror(ENOMEM);
    return false;
  }
  // Owned before parsing, so the reset below destroys the object when the parse fails.
  crs.srs.reset(srs);
  // An empty definition is refused without asking GDAL.
  const bool read = !definition.empty() && gdal->OSRSetFromUserInput(srs, definition.c_str()) == OGRERR_NONE;
  if (!read) {
    crs.srs.reset();
    reason = failures.first_message("it is not a coordinate system GDAL knows");
    return false;
  }
  // A system without a WKT1 form (a geocentric one, say) can still go into
  // the GeoTIFF; only a .prj needs the Esri text, and it is checked there.
  export_wkt(*gdal, srs, "FORMAT=WKT1_ESRI", crs.esri_wkt);
  return true;
}

bool coordinate_system_wkt(const coordinate_system& crs, std::string& wkt, std::string& reason) {
  const gdal_functions* gdal = load_gdal(reason);
  if (gdal == nullptr || crs.srs == nullptr) return false;
  if (export_wkt(*gdal, static_cast<OGRSpatialReferenceH>(crs.srs.get()), "FORMAT=WKT2_2019", wkt)) return true;
  reason = "it has no WKT form";
  return false;
}

// "out/.hidden": base 4, dot 4, so "out/.hidden.prj". "a.b/f": the dot at 1 lies before base 4, so
// "a.b/f.prj".
std::string projection_file_path(const std::string& grid_path) {
  const std::size_t slash = grid_path.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = grid_path.find_last_of('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot <= base) return grid_path + ".prj";
  return grid_path.substr(0, dot) + ".prj";
}

bool write_projection_file(grid_file& file, const std::string& path, const coordinate_system& crs,
                           std::string& reason) {
  if (crs.esri_wkt.empty()) {
    reason = "the coordinate system has no Esri WKT form";
    return false;
  }
  // A failure at any step discards the partial file; file.error holds the errno given as the
  // reason.
  if (!open_grid_file(file, path) || !write_grid_bytes(file, crs.esri_wkt) || !finish_grid_file(file)) {
    discard_grid_file(file);
    reason = std::strerror(file.error);
    return false;
  }
  return true;
}
