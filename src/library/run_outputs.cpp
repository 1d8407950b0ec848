/*
 * Gathers the output steps that runs share. It checks the words that need GDAL, checks for clashes
 * between outputs, inputs and the console, derives the list of copies from the settings, writes
 * each copy into a grid_file held in a deque, and puts the grid and all its copies in place
 * together. Every check runs before anything is written. write_cell_copies appends one grid_file
 * per copy, in copy order, and place_outputs relies on copy_files[i] belonging to copies[i].
 */
#include "library/run_outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "cli/console_texts.h"
#include "cli/printable_path.h"
#include "digits/real_form.h"
#include "field/grid_matrix.h"
#include "library/measured_data.h"
#include "library/run_report.h"
#include "output/text/esri_grid.h"
#include "output/gdal/geotiff.h"
#include "output/files/name_clashes.h"
#include "output/picture/quicklook_png.h"
#include "output/gdal/realization_stack.h"
#include "output/text/row_writer.h"

namespace {

// /dev/null keeps nothing, so nothing written to it can be mixed: it may
// stand for any number of outputs.
bool is_null_device(const struct stat& info) {
  // Compares both the file type and the device number, so a regular file can never count as the
  // null device.
  return S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
}

// True when path names the same existing file as info, by whatever name
// (another spelling, a hard link, a symbolic link, /proc/self/fd/N).
bool is_same_file(const std::string& path, const struct stat& info) {
  // Two names are the same file when their device and inode match. The null device is excluded, so
  // an output sent to /dev/null never clashes with a console that also goes there.
  struct stat other;
  return ::stat(path.c_str(), &other) == 0 && other.st_dev == info.st_dev && other.st_ino == info.st_ino &&
         !is_null_device(other);
}

// Writes one copy; returns its failure line, or nothing. A copy that runs
// out of memory is discarded like one that cannot be written.
template <class writer>
std::string write_copy(const named_output& copy, writer write) {
  std::string reason;
  // Only std::bad_alloc is caught and turned into the ENOMEM text. Any other exception still
  // leaves this function.
  try {
    if (write(reason)) return {};
  } catch (const std::bad_alloc&) {
    reason = std::strerror(ENOMEM);
  }
  return "cannot write " + std::string(copy.what) + " \"" + printable_path(copy.path) + "\": " + reason + "\n";
}

// Only a grid in a folder has files beside it: an Esri copy that is new or
// a regular file, not a FIFO or a device.
bool is_file_in_folder(const std::string& path) {
  struct stat info;
  // A path that does not exist counts as a new file in a folder. Any other stat failure counts as
  // no folder, and no .prj is made.
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

// The kriging estimate or standard deviation of the data as a grid file,
// the values in the kriged quantity.
bool write_kriged_grid(grid_file& file, const named_output& copy, const run_parameters& p,
                       const conditioning_plan& plan, const cell_transform& transform, int thread_count,
                       std::string& reason) {
  // The values are in a 1-based matrix, freed once the write has returned, whatever its outcome.
  double** values = matrix(1, p.nrows, 1, p.ncols);
  if (copy.kind == copy_kind::kriged_mean) {
    kriged_mean(values, place_of(p), transform, plan, thread_count);
  } else {
    kriged_standard_deviation(values, place_of(p), transform, plan, thread_count);
  }
  const bool made = write_value_grid(file, copy.path, p, values, thread_count, reason);
  free_matrix(values, 1, p.nrows, 1, p.ncols);
  return made;
}

// Outputs that would land on each other or on a file the run reads (the
// data; a crs= definition read from a file): the line that refuses the
// first, or nothing.
std::vector<named_file> clash_inputs(const optional_settings& settings) {
  // A crs word counts as an input only when stat finds a regular file under that name.
  std::vector<named_file> inputs;
  if (!settings.data_path.empty()) inputs.push_back({settings.data_path, "data file"});
  struct stat info;
  if (!settings.crs.empty() && ::stat(settings.crs.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    inputs.push_back({settings.crs, "crs file"});
  }
  return inputs;
}

}  // namespace

// Returns fail_run's result, with the message built from the grid's name and the error number's
// text.
int report_file_failure(const char* what, const run_parameters& p, int error) {
  return fail_run(run_failure_kind::file,
              run_text("cannot %s grid file \"%s\": %s\n", what, printable_path(p.name).c_str(), std::strerror(error)));
}

// One Esri header line: its key from header_keys[line], its value, then CRLF. line must lie in
// 0..5. Every line past 4 formats the nodata value, but the key is still indexed by line.
std::string header_text(const run_parameters& p, int line) {
  char value[real_form_capacity];
  char* end = nullptr;
  switch (line) {
    case 0: end = format_integer(p.ncols, value); break;
    case 1: end = format_integer(p.nrows, value); break;
    case 2: end = format_real(p.xll, value); break;
    case 3: end = format_real(p.yll, value); break;
    case 4: end = format_real(p.cs, value); break;
    default: end = format_real(p.nodata_value, value); break;
  }
  std::string text(header_keys[line]);
  text.append(value, end);
  text.append("\r\n");
  return text;
}

std::string console_clash(const std::string& path, const char* what) {
  // Standard output is checked before standard error. An empty path never clashes, and a
  // descriptor that fstat cannot read is skipped.
  static constexpr struct {
    int descriptor;
    const char* name;
  } console[] = {{STDOUT_FILENO, "standard output"}, {STDERR_FILENO, "standard error"}};
  for (const auto& c : console) {
    struct stat info;
    if (!path.empty() && ::fstat(c.descriptor, &info) == 0 && is_same_file(path, info)) {
      return std::string("cannot write ") + what + " \"" + printable_path(path) + "\": it is the " + c.name + "\n";
    }
  }
  return {};
}

// The order is esri grid, its .prj right after it, png, geotiff, kriged mean, then kriged sd. The
// .prj is listed only when crs= is given and the Esri path is new or a regular file. The kriged
// copies appear only when data= is set.
std::vector<named_output> cell_copies(const optional_settings& settings) {
  std::vector<named_output> copies;
  if (!settings.esri_path.empty()) {
    copies.push_back({settings.esri_path, "esri grid", copy_kind::esri_grid});
    if (!settings.crs.empty() && is_file_in_folder(settings.esri_path)) {
      copies.push_back({projection_file_path(settings.esri_path), "prj file", copy_kind::projection});
    }
  }
  if (!settings.png_path.empty()) copies.push_back({settings.png_path, "png picture", copy_kind::picture});
  if (!settings.tif_path.empty()) copies.push_back({settings.tif_path, "geotiff", copy_kind::geotiff});
  if (!settings.data_path.empty()) {
    if (!settings.kriged_path.empty()) copies.push_back({settings.kriged_path, "kriged grid", copy_kind::kriged_mean});
    if (!settings.kriged_sd_path.empty()) {
      copies.push_back({settings.kriged_sd_path, "kriged sd grid", copy_kind::kriged_sd});
    }
  }
  return copies;
}

bool write_value_grid(grid_file& file, const std::string& path, const run_parameters& p, double** values,
                      int thread_count, std::string& reason) {
  // Writes the six header lines, then the rows with an identity transform, because the values are
  // already final. If any step fails, the reason comes from file.error, including when the open
  // itself fails.
  bool written = open_grid_file(file, path);
  bool closed = true;
  if (written) {
    // Stops at the first header line that fails. The file is then discarded rather than finished.
    for (int line = 0; line < 6 && written; ++line) written = write_grid_bytes(file, header_text(p, line));
    if (written) {
      written = write_grid_rows(file, values, p.nrows, p.ncols, cell_transform{1.0, 0.0, 0}, thread_count, false);
      closed = finish_grid_file(file);
    } else {
      discard_grid_file(file);
    }
  }
  if (written && closed) return true;
  reason = std::strerror(file.error);
  return false;
}

std::string write_cell_copies(const run_parameters& p, const std::vector<named_output>& copies,
                              const coordinate_system* crs, double** grid, int thread_count,
                              const conditioning_plan& plan, const cell_transform& transform,
                              std::deque<grid_file>& files) {
  // Every copy gets its own grid_file, appended even when its write fails. A deque keeps the
  // reference held by the lambda valid as later files are added. The loop stops at the first
  // failure, so the remaining copies are not attempted.
  for (const named_output& copy : copies) {
    grid_file& file = files.emplace_back();
    const std::string failure = write_copy(copy, [&](std::string& reason) {
      switch (copy.kind) {
        case copy_kind::projection:
          return write_projection_file(file, copy.path, *crs, reason);
        case copy_kind::picture:
          return write_quicklook_png(file, copy.path, grid, p.ncols, p.nrows, reason);
        default:
          break;
      }
      // A .prj and a picture are written even for a grid without cells. Every other kind is
      // refused here.
      if (p.ncols < 1 || p.nrows < 1) {
        reason = "the grid has no cells";  // GIS tools refuse a raster without width or height
        return false;
      }
      if (copy.kind == copy_kind::esri_grid) return write_esri_grid(file, copy.path, p, grid, thread_count, reason);
      if (copy.kind == copy_kind::geotiff) return write_geotiff(file, copy.path, p, grid, crs, thread_count, reason);
      // Only the two kriged kinds reach this point.
      return write_kriged_grid(file, copy, p, plan, transform, thread_count, reason);
    });
    if (!failure.empty()) return failure;
  }
  return {};
}

std::string place_outputs(const run_parameters& p, grid_file& grid, const std::vector<named_output>& copies,
                          std::deque<grid_file>& copy_files) {
  // The grid comes first, then the copies in order. copy_files must hold at least one file per
  // entry of copies.
  std::vector<grid_file*> outputs = {&grid};
  for (grid_file& copy : copy_files) outputs.push_back(&copy);
  if (place_grid_files(outputs)) return {};
  // The grid's own error is reported before any copy's error. If no file has recorded an error,
  // the failure is reported as an interrupted close.
  if (grid.error != 0) {
    return run_text("cannot close grid file \"%s\": %s\n", printable_path(p.name).c_str(), std::strerror(grid.error));
  }
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (copy_files[i].error != 0) {
      return run_text("cannot write %s \"%s\": %s\n", copies[i].what, printable_path(copies[i].path).c_str(),
                     std::strerror(copy_files[i].error));
    }
  }
  return std::string("cannot close grid file \"") + printable_path(p.name) + "\": " + std::strerror(EINTR) + "\n";
}

bool has_projection_file(const std::vector<named_output>& copies) {
  return std::any_of(copies.begin(), copies.end(),
                     [](const named_output& copy) { return copy.kind == copy_kind::projection; });
}

// The checks run in this order: the GeoTIFF writer's availability, the reading of crs=, an Esri
// form for a .prj, then a GeoTIFF form. crs is filled as the definition is read.
std::string check_gdal_words(const optional_settings& settings, const std::vector<named_output>& copies,
                             coordinate_system& crs) {
  std::string reason;
  if (!settings.tif_path.empty() && !geotiff_writer_available(reason)) {
    return "cannot write geotiff \"" + printable_path(settings.tif_path) + "\": " + reason + "\n";
  }
  if (settings.crs.empty()) return {};
  const std::string named = "crs \"" + printable_path(settings.crs) + "\" ";
  bool gdal_missing = false;
  // gdal_missing only chooses the wording: the definition could not be read at all, rather than
  // being unknown.
  if (!read_coordinate_system(settings.crs, crs, reason, gdal_missing)) {
    // Without GDAL no definition can be read: that says nothing of it.
    return named + (gdal_missing ? "cannot be read: " : "is unknown: ") + reason + "\n";
  }
  if (has_projection_file(copies) && crs.esri_wkt.empty()) return named + "has no Esri form for a .prj file\n";
  if (!settings.tif_path.empty() && !geotiff_takes_coordinate_system(crs, settings.crs, reason)) {
    return named + "has no GeoTIFF form: " + reason + "\n";
  }
  return {};
}

// The stack's format is taken from its path, and then its writer must be available. A crs= is
// checked only for a GeoTIFF stack.
std::string check_stack_words(const std::string& stack_path, const optional_settings& settings,
                              const coordinate_system& crs) {
  if (stack_path.empty()) return {};
  stack_format format{};
  std::string reason;
  if (!stack_format_of(stack_path, format, reason) || !stack_writer_available(format, reason)) {
    return "cannot write stack \"" + printable_path(stack_path) + "\": " + reason + "\n";
  }
  if (format == stack_format::geotiff && !settings.crs.empty() &&
      !geotiff_takes_coordinate_system(crs, settings.crs, reason)) {
    return "crs \"" + printable_path(settings.crs) + "\" has no GeoTIFF form: " + reason + "\n";
  }
  return {};
}

// The grid file is listed first, then every copy, and all of them are checked against the files
// the run reads.
std::string output_clash(const run_parameters& p, const optional_settings& settings,
                         const std::vector<named_output>& copies) {
  std::vector<named_file> outputs = {{p.name, "grid file"}};
  for (const named_output& copy : copies) outputs.push_back({copy.path, copy.what});
  return name_clash(outputs, clash_inputs(settings));
}

// files must already include the ensemble's grid files, because nothing is added to them here.
std::string ensemble_clash(const std::vector<named_output>& files, const optional_settings& settings) {
  std::vector<named_file> outputs;
  for (const named_output& file : files) outputs.push_back({file.path, file.what});
  return name_clash(outputs, clash_inputs(settings));
}

// True only for a path that exists and is not a regular file. A missing path gives false.
bool is_special_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}
