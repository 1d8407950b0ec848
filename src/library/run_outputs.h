// The outputs of a run: their names and the words naming them in messages,
// the checks made before any work (names that clash, the console's own
// streams, what GDAL needs), the copies of the final cells, and putting
// every finished output in place.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "cli/optional_words.h"
#include "cli/run_parameters.h"
#include "conditioning/conditioned_field.h"
#include "digits/cell_rows.h"
#include "output/gdal/coordinate_system.h"
#include "output/files/grid_file.h"

// The grid file's failure to open, write or close (what), with errno's words; the status 1.
int report_file_failure(const char* what, const run_parameters& p, int error);

// Line 0..5 of the grid file's header, with its line end.
std::string header_text(const run_parameters& p, int line);

// The console's text would be mixed into an output that is the same file as
// standard output or standard error (a redirection, a pipe named as
// /dev/stdout). Returns the failure line, or nothing.
std::string console_clash(const std::string& path, const char* what);

enum class copy_kind { esri_grid, projection, picture, geotiff, kriged_mean, kriged_sd };

// An output of the run and the words that name it in messages.
struct named_output {
  std::string path;
  const char* what;
  copy_kind kind = copy_kind::esri_grid;
};

// The copies of the final cells that optional words ask for, in the order
// they are made; a .prj goes with the Esri grid when crs= is given.
std::vector<named_output> cell_copies(const optional_settings& settings);

// values[1..nrows][1..ncols] as a grid file at path: the grid file's header
// and text, each value written as it is.
bool write_value_grid(grid_file& file, const std::string& path, const run_parameters& p, double** values,
                      int thread_count, std::string& reason);

// Makes the copies once the grid file is complete, one after the other,
// each finished in an element of files of its own (in the order of copies)
// for the caller to put in place; the first failure ends them. Returns its
// message line, or nothing when every copy was written. The GeoTIFF comes
// last: it replaces the cells by the numbers of their text as it goes, and
// the picture is drawn from the cells as computed.
std::string write_cell_copies(const run_parameters& p, const std::vector<named_output>& copies,
                              const coordinate_system* crs, double** grid, int thread_count,
                              const conditioning_plan& plan, const cell_transform& transform,
                              std::deque<grid_file>& files);

// Renames the finished grid file and copies over their names, all in a
// row (grid_file.h). Returns the line of the output whose rename failed,
// or nothing.
std::string place_outputs(const run_parameters& p, grid_file& grid, const std::vector<named_output>& copies,
                          std::deque<grid_file>& copy_files);

bool has_projection_file(const std::vector<named_output>& copies);

// What crs= and tif= need, settled before any file is made: GDAL, a
// coordinate system it understands, and a form of it for each copy that
// carries it (a GeoTIFF's keys, the Esri WKT of a .prj). Returns the
// refusal line, or nothing.
std::string check_gdal_words(const optional_settings& settings, const std::vector<named_output>& copies,
                             coordinate_system& crs);

// What stack= needs, settled before any file is made: a .nc, .tif or .tiff
// name, GDAL with its driver, and for a GeoTIFF a form of crs= (read into
// crs by check_gdal_words) it can hold. Returns the refusal line, or nothing.
std::string check_stack_words(const std::string& stack_path, const optional_settings& settings,
                              const coordinate_system& crs);

std::string output_clash(const run_parameters& p, const optional_settings& settings,
                         const std::vector<named_output>& copies);

// The same for an ensemble's outputs.
std::string ensemble_clash(const std::vector<named_output>& files, const optional_settings& settings);

// A FIFO or a device: an Esri copy there has no folder to put a .prj in.
bool is_special_file(const std::string& path);
