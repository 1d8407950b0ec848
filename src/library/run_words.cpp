#include "library/run_words.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "cli/console_texts.h"
#include "cli/ensemble_words.h"
#include "cli/optional_words.h"
#include "progress/progress_dots.h"
#include "cli/printable_path.h"
#include "cli/run_parameters.h"
#include "field/chunk_plan.h"
#include "field/generate_field.h"
#include "field/grid_matrix.h"
#include "field/kernel_dispatch.h"
#include "threads/worker_threads.h"
#include "digits/cell_rows.h"
#include "output/coordinate_system.h"
#include "output/esri_grid.h"
#include "embedding/embedded_field.h"
#include "library/measured_data.h"
#include "field/grid_matrix.h"
#include "output/geotiff.h"
#include "output/ensemble_summary.h"
#include "output/grid_file.h"
#include "output/name_clashes.h"
#include "output/quicklook_png.h"
#include "digits/real_form.h"
#include "output/row_writer.h"
#include "random/deviates.h"
#include "threads/library_set_up.h"

namespace {

// More threads than this only cost memory (O(N) each).
constexpr int max_thread_count = 256;

// The run's caller, for its text; and the kind of the failure the run
// ends with (set where the failure's line is printed).
//
// Each thread's own: runs in two threads of one process keep apart. Only
// the run's own thread reads them; its worker threads report through the
// run's progress_scope.
thread_local const run_callbacks* caller = nullptr;
thread_local run_failure_kind failure_kind = run_failure_kind::none;
thread_local std::string printed;        // the run's standard output (its failure lines)
thread_local bool rows_started = false;  // the line of progress is open from here on
thread_local std::string embedding_warned;  // the embedding's warning, once shown

void print(std::string_view text) {
  printed.append(text);
  if (caller->standard_output) caller->standard_output(text);
}

void print_error(std::string_view text) {
  if (caller->standard_error) caller->standard_error(text);
}

[[gnu::format(printf, 1, 2)]] std::string text_of(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int size = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Prints the failure's line and returns the status 1.
int fail(run_failure_kind kind, std::string_view line) {
  failure_kind = kind;
  print(line);
  return 1;
}

// Ends a run whose caller asked it to stop, from the progress reports.
struct run_stopped {};

int report_file_failure(const char* what, const run_parameters& p, int error) {
  return fail(run_failure_kind::file,
              text_of("cannot %s grid file \"%s\": %s\n", what, printable_path(p.name).c_str(), std::strerror(error)));
}

// Sizes the grid matrix cannot hold are refused before any file or storage.
bool report_unusable_size(const run_parameters& p) {
  if (p.ncols < 0 || p.nrows < 0) {
    fail(run_failure_kind::words, text_of("negative grid size: ncols %d, nrows %d\n", p.ncols, p.nrows));
    return true;
  }
  const int64_t cells = (static_cast<int64_t>(p.nrows) + 1) * (static_cast<int64_t>(p.ncols) + 1);
  if (cells > max_cell_count) {
    fail(run_failure_kind::words, text_of("grid too large: (nrows + 1) x (ncols + 1) = %lld cells, more than %lld\n",
                                          static_cast<long long>(cells), static_cast<long long>(max_cell_count)));
    return true;
  }
  if (p.ncols > max_col_hi) {
    fail(run_failure_kind::words, "too long grid rows\n");
    return true;
  }
  return false;
}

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

// /dev/null keeps nothing, so nothing written to it can be mixed: it may
// stand for any number of outputs.
bool is_null_device(const struct stat& info) {
  return S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
}

// True when path names the same existing file as info, by whatever name
// (another spelling, a hard link, a symbolic link, /proc/self/fd/N).
bool is_same_file(const std::string& path, const struct stat& info) {
  struct stat other;
  return ::stat(path.c_str(), &other) == 0 && other.st_dev == info.st_dev && other.st_ino == info.st_ino &&
         !is_null_device(other);
}

// The console's text would be mixed into an output that is the same file as
// standard output or standard error (a redirection, a pipe named as
// /dev/stdout). Returns the failure line, or nothing.
std::string console_clash(const std::string& path, const char* what) {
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

enum class copy_kind { esri_grid, projection, picture, geotiff, kriged_mean, kriged_sd };

// An output of the run and the words that name it in messages.
struct named_output {
  std::string path;
  const char* what;
  copy_kind kind = copy_kind::esri_grid;
};

// Writes one copy; returns its failure line, or nothing. A copy that runs
// out of memory is discarded like one that cannot be written.
template <class writer>
std::string write_copy(const named_output& copy, writer write) {
  std::string reason;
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
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

// The copies of the final cells that optional words ask for, in the order
// they are made; a .prj goes with the Esri grid when crs= is given.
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

// values[1..nrows][1..ncols] as a grid file at path: the grid file's header
// and text, each value written as it is.
bool write_value_grid(grid_file& file, const std::string& path, const run_parameters& p, double** values,
                      int thread_count, std::string& reason) {
  bool written = open_grid_file(file, path);
  bool closed = true;
  if (written) {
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

// The kriging estimate or standard deviation of the data as a grid file,
// the values in the kriged quantity.
bool write_kriged_grid(grid_file& file, const named_output& copy, const run_parameters& p,
                       const conditioning_plan& plan, const cell_transform& transform, int thread_count,
                       std::string& reason) {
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

// Makes the copies once the grid file is complete, one after the other,
// each finished in an element of files of its own (in the order of copies)
// for the caller to put in place; the first failure ends them. Returns its
// message line, or nothing when every copy was written. The GeoTIFF comes
// last: it replaces the cells by the numbers of their text as it goes, and
// the picture is drawn from the cells as computed.
std::string write_cell_copies(const run_parameters& p, const std::vector<named_output>& copies,
                              const coordinate_system* crs, double** grid, int thread_count,
                              const conditioning_plan& plan, const cell_transform& transform,
                              std::deque<grid_file>& files) {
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
      if (p.ncols < 1 || p.nrows < 1) {
        reason = "the grid has no cells";  // GIS tools refuse a raster without width or height
        return false;
      }
      if (copy.kind == copy_kind::esri_grid) return write_esri_grid(file, copy.path, p, grid, thread_count, reason);
      if (copy.kind == copy_kind::geotiff) return write_geotiff(file, copy.path, p, grid, crs, thread_count, reason);
      return write_kriged_grid(file, copy, p, plan, transform, thread_count, reason);
    });
    if (!failure.empty()) return failure;
  }
  return {};
}

// Renames the finished grid file and copies over their names, all in a
// row (grid_file.h). Returns the line of the output whose rename failed,
// or nothing.
std::string place_outputs(const run_parameters& p, grid_file& grid, const std::vector<named_output>& copies,
                          std::deque<grid_file>& copy_files) {
  std::vector<grid_file*> outputs = {&grid};
  for (grid_file& copy : copy_files) outputs.push_back(&copy);
  if (place_grid_files(outputs)) return {};
  if (grid.error != 0) {
    return text_of("cannot close grid file \"%s\": %s\n", printable_path(p.name).c_str(), std::strerror(grid.error));
  }
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (copy_files[i].error != 0) {
      return text_of("cannot write %s \"%s\": %s\n", copies[i].what, printable_path(copies[i].path).c_str(),
                     std::strerror(copy_files[i].error));
    }
  }
  return std::string("cannot close grid file \"") + printable_path(p.name) + "\": " + std::strerror(EINTR) + "\n";
}

bool has_projection_file(const std::vector<named_output>& copies) {
  return std::any_of(copies.begin(), copies.end(),
                     [](const named_output& copy) { return copy.kind == copy_kind::projection; });
}

// What crs= and tif= need, settled before any file is made: GDAL, a
// coordinate system it understands, and a form of it for each copy that
// carries it (a GeoTIFF's keys, the Esri WKT of a .prj). Returns the
// refusal line, or nothing.
std::string check_gdal_words(const optional_settings& settings, const std::vector<named_output>& copies,
                             coordinate_system& crs) {
  std::string reason;
  if (!settings.tif_path.empty() && !geotiff_writer_available(reason)) {
    return "cannot write geotiff \"" + printable_path(settings.tif_path) + "\": " + reason + "\n";
  }
  if (settings.crs.empty()) return {};
  const std::string named = "crs \"" + printable_path(settings.crs) + "\" ";
  bool gdal_missing = false;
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

// Outputs that would land on each other or on a file the run reads (the
// data; a crs= definition read from a file): the line that refuses the
// first, or nothing.
std::vector<named_file> clash_inputs(const optional_settings& settings) {
  std::vector<named_file> inputs;
  if (!settings.data_path.empty()) inputs.push_back({settings.data_path, "data file"});
  struct stat info;
  if (!settings.crs.empty() && ::stat(settings.crs.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    inputs.push_back({settings.crs, "crs file"});
  }
  return inputs;
}

std::string output_clash(const run_parameters& p, const optional_settings& settings,
                         const std::vector<named_output>& copies) {
  std::vector<named_file> outputs = {{p.name, "grid file"}};
  for (const named_output& copy : copies) outputs.push_back({copy.path, copy.what});
  return name_clash(outputs, clash_inputs(settings));
}

// The same for an ensemble's outputs.
std::string ensemble_clash(const std::vector<named_output>& files, const optional_settings& settings) {
  std::vector<named_file> outputs;
  for (const named_output& file : files) outputs.push_back({file.path, file.what});
  return name_clash(outputs, clash_inputs(settings));
}

// A FIFO or a device: an Esri copy there has no folder to put a .prj in.
bool is_special_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

int default_thread_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// The threads the words ask for: threads=, else one per core.
int run_thread_count(const optional_settings& settings) {
  return std::min(settings.thread_count > 0 ? settings.thread_count : default_thread_count(), max_thread_count);
}

// The seed of a run without init_value: it changes from run to run, and is
// shown on standard error so that the run can be repeated exactly.
int32_t seed_from_clock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return clock_seed(static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_nsec), ::getpid());
}

// A correlation length whose reciprocal is not a finite number (0, or a
// length of some 1e-308 or less; with units=map the length in cells,
// corr-length-x / cs) makes every cell of a modelled structure not a
// number: refused before any work. White noise alone has no length.
// Returns the refusal line, or nothing.
std::string unusable_length(const run_parameters& p, const covariance_model& model, char** argv) {
  if (p.ncols < 1 || p.nrows < 1 || modelled_structures(model).empty()) return {};
  const double lengths[2] = {p.corr_length_x, p.corr_length_y};
  for (int i = 0; i < 2; ++i) {
    const double length = model.map_units ? lengths[i] / p.cs : lengths[i];
    if (!std::isfinite(1.0 / length)) {
      return text_of("%s \"%s\" would make every cell not a number: the reciprocal of the length%s is not a finite "
                     "number\n",
                     i == 0 ? "corr-length-x" : "corr-length-y", printable_path(argv[10 + i]).c_str(),
                     model.map_units ? " in cells (the length / cs, units=map)" : "");
    }
  }
  return {};
}

// A run whose cells came out not finite (10^v beyond the double range with
// cm_log=1, lengths so short that the modes' phases overflow) writes them
// as inf or nan, as it always has, and says how many on standard error.
// The rows are shared among the threads, as every other pass over the grid.
void warn_of_non_finite_cells(const double* const* rows, int32_t nrows, int32_t ncols, int thread_count) {
  std::atomic<int64_t> total{0};
  share_item_ranges(nrows, 16, thread_count, [&](int64_t begin, int64_t end) {
    int64_t count = 0;
    for (int64_t r = begin + 1; r <= end; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) count += std::isfinite(rows[r][c]) ? 0 : 1;
    }
    total += count;
  });
  const int64_t count = total;
  if (count == 0) return;
  print_error(text_of("warning: %lld of %lld cells are not finite numbers, written as inf or nan\n",
                      static_cast<long long>(count), static_cast<long long>(nrows) * ncols));
}

// The grid matrix of a run, released however the run ends.
struct owned_grid {
  double** rows;
  int32_t nrows;
  int32_t ncols;
  owned_grid(double** grid, int32_t row_count, int32_t column_count)
      : rows(grid), nrows(row_count), ncols(column_count) {}
  owned_grid(const owned_grid&) = delete;
  owned_grid& operator=(const owned_grid&) = delete;
  ~owned_grid() { free_matrix(rows, 1, nrows, 1, ncols); }
};

// The field, conditioned where there are data: the cells before their
// final transform, written_as. Shows the seed where the clock chose it.
double** make_field(const run_parameters& p, const optional_settings& settings, const kernel_variant& kernel,
                    const separable_kernels* separable, const covariance_model& model,
                    const conditioning_plan& plan, bool conditioned, int& thread_count,
                    cell_transform& written_as) {
  if (!settings.seed_given) print_error(text_of("seed: init_value=%ld\n", -static_cast<long>(settings.seed)));
  int32_t seed = settings.seed;
  generator_state generator{};
  uniform_deviate(generator, seed);  // initialises the generator; the value is not used
  clear_cached_normal(generator);

  synthesis_options options;
  options.kernel = kernel.kernel;
  options.separable = separable;
  if (settings.method_name == "separable") options.certified = certified_choice::separable;
  if (settings.method_name == "nufft") options.certified = certified_choice::nufft;
  options.narrow = kernel.narrow;
  options.transform = cell_transform{p.stand_dev, p.average, settings.cm_log};
  options.model = model;
  options.nugget_seed = settings.seed;
  options.nugget_row = kernel.normal_row;
  options.thread_count = run_thread_count(settings);
  synthesis_choice synthesis;
  read_synthesis_choice(settings, synthesis);  // refused before any file where unusable
  options.mode_count = synthesis.mode_count;
  field_modes modes;
  if (conditioned) options.modes = &modes;
  if (p.nrows > 0) {
    rows_started = true;
    if (caller->rows_starting) caller->rows_starting();
  }
  double** grid = nullptr;
  std::vector<double> at_data;
  if (synthesis.kind == synthesis_kind::embedding) {
    embedded_grid_request request;
    request.ncols = p.ncols;
    request.nrows = p.nrows;
    request.model = model;
    // As the generator takes it: a seed of 0 or more stands for ~seed, so
    // that init_value=0 gives the field of init_value=1 here too.
    request.seed = settings.seed < 0 ? settings.seed : ~settings.seed;
    request.thread_count = options.thread_count;
    if (conditioned) {
      request.data_columns = &plan.column;
      request.data_rows = &plan.row;
    }
    embedding_report report;
    grid = embedded_grid(request, conditioned ? &at_data : nullptr, report);
    // An ensemble's realizations share the embedding: its warning once.
    if (report.negative_share > 0.0 && embedding_warned != embedding_warning(report)) {
      embedding_warned = embedding_warning(report);
      print_error(embedding_warned);
    }
  } else {
    grid = generate_field(nullptr, 1.0 / p.corr_length_x, 1.0 / p.corr_length_y, p.ncols, p.nrows, generator, seed, options);
  }
  // A conditioned grid holds the final values in the kriged quantity.
  written_as = options.transform;
  if (conditioned) {
    try {
      if (synthesis.kind == synthesis_kind::embedding) {
        condition_field(grid, place_of(p), at_data, options.transform, plan, options.thread_count);
      } else {
        condition_field(grid, place_of(p), modes, options.transform, plan, options.thread_count);
      }
    } catch (...) {
      free_matrix(grid, 1, p.nrows, 1, p.ncols);
      throw;
    }
    written_as = cell_transform{1.0, 0.0, settings.cm_log};
  }

  thread_count = options.thread_count;
  return grid;
}

// The final cells into result.cells, row after row: the same operations as
// the grid file's text is made from (cell_rows.h), without the text.
void keep_cells(double** grid, const run_parameters& p, const cell_transform& written_as, int thread_count,
                run_result& result) {
  result.cells.reset(new double[static_cast<std::size_t>(p.ncols) * static_cast<std::size_t>(p.nrows)]);
  share_item_ranges(p.nrows, 16, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin + 1; r <= end; ++r) {
      transform_cells(grid[r], 1, p.ncols, written_as);
      std::copy(grid[r] + 1, grid[r] + 1 + p.ncols, result.cells.get() + (r - 1) * p.ncols);
    }
  });
}

// A run that keeps its cells: the field and its conditioning, then the
// cells' final transform into result, and no file.
int run_in_memory(const run_parameters& p, const optional_settings& settings, const kernel_variant* kernel,
                  const separable_kernels* separable, const covariance_model& model, const conditioning_plan& plan,
                  bool conditioned, run_result& result) {
  int thread_count = 0;
  cell_transform written_as{};
  const owned_grid grid{make_field(p, settings, *kernel, separable, model, plan, conditioned, thread_count, written_as),
                        p.nrows, p.ncols};
  keep_cells(grid.rows, p, written_as, thread_count, result);
  warn_of_non_finite_cells(grid.rows, p.nrows, p.ncols, thread_count);  // keep_cells left the final values there
  return 0;
}

// The seed's positive form s: realization i draws with the seed of
// init_value=<s + i - 1>.
int64_t first_realization_seed(int32_t seed) { return seed == 0 ? 1 : -static_cast<int64_t>(seed); }

// The copies of realization i of count: each under its numbered name (the
// .prj beside its numbered Esri grid); the kriging grids, the same for
// every seed, with the first realization only and under their own names.
std::vector<named_output> realization_copies(const std::vector<named_output>& copies, int32_t i, int32_t count,
                                             bool grids) {
  std::vector<named_output> numbered;
  std::string esri;
  for (const named_output& copy : copies) {
    named_output c = copy;
    if (copy.kind == copy_kind::kriged_mean || copy.kind == copy_kind::kriged_sd) {
      if (i == 1) numbered.push_back(c);
      continue;
    }
    if (!grids) continue;
    c.path = copy.kind == copy_kind::projection ? projection_file_path(esri) : numbered_path(copy.path, i, count);
    if (copy.kind == copy_kind::esri_grid) esri = c.path;
    numbered.push_back(c);
  }
  return numbered;
}

// Every output an ensemble makes, in the order it makes them.
std::vector<named_output> ensemble_outputs(const run_parameters& p, const std::vector<named_output>& copies,
                                           const ensemble_choice& ensemble) {
  std::vector<named_output> outputs;
  for (int32_t i = 1; i <= ensemble.realizations; ++i) {
    if (ensemble.grids) outputs.push_back({numbered_path(p.name, i, ensemble.realizations), "grid file"});
    for (named_output& c : realization_copies(copies, i, ensemble.realizations, ensemble.grids)) outputs.push_back(c);
  }
  if (!ensemble.mean_path.empty()) outputs.push_back({ensemble.mean_path, "mean grid"});
  if (!ensemble.sd_path.empty()) outputs.push_back({ensemble.sd_path, "sd grid"});
  if (!ensemble.exceed_path.empty()) outputs.push_back({ensemble.exceed_path, "exceedance grid"});
  return outputs;
}

// K realizations from one set-up (the model, the data's system and its far
// kernel), realization i exactly the field of init_value=<s + i - 1>: each
// grid file and its copies finished under its temporary name as it is
// made, the summaries gathered as the realizations stream by and written
// last, and every output put in place together at the end, so that a
// failure or a stop keeps every old file.
int run_ensemble(const run_parameters& p, const optional_settings& settings, const ensemble_choice& ensemble,
                 const std::vector<named_output>& copies, const coordinate_system* crs, const kernel_variant& kernel,
                 const separable_kernels* separable, const covariance_model& model, const conditioning_plan& plan,
                 bool conditioned) {
  const int64_t first_seed = first_realization_seed(settings.seed);
  if (!settings.seed_given) print_error(text_of("seed: init_value=%lld\n", static_cast<long long>(first_seed)));
  const int summary_threads = run_thread_count(settings);
  ensemble_summary summary = make_ensemble_summary(p.ncols, p.nrows, !ensemble.mean_path.empty(),
                                                   !ensemble.sd_path.empty(), !ensemble.exceed_path.empty(),
                                                   ensemble.threshold);
  std::deque<grid_file> files;
  const auto failed = [&](const std::string& line) {
    for (grid_file& file : files) discard_grid_file(file);
    if (p.nrows > 0) print("\n");  // end the line of dots first
    return fail(run_failure_kind::file, line);
  };
  for (int32_t i = 1; i <= ensemble.realizations; ++i) {
    // The writer's dots of the last realization end without a line end.
    if (i > 1 && ensemble.grids && p.nrows > 0) print("\n");
    optional_settings drawn = settings;
    drawn.seed = static_cast<int32_t>(-(first_seed + i - 1));
    drawn.seed_given = true;
    const std::vector<named_output> own_copies = realization_copies(copies, i, ensemble.realizations, ensemble.grids);
    grid_file* grid_out = nullptr;
    run_parameters named = p;
    if (ensemble.grids) {
      named.name = numbered_path(p.name, i, ensemble.realizations);
      grid_out = &files.emplace_back();
      if (!open_grid_file(*grid_out, named.name)) {
        return failed(text_of("cannot open grid file \"%s\": %s\n", printable_path(named.name).c_str(),
                              std::strerror(grid_out->error)));
      }
      for (int line = 0; line < 6; ++line) {
        if (!write_grid_bytes(*grid_out, header_text(p, line))) {
          return failed(text_of("cannot write grid file \"%s\": %s\n", printable_path(named.name).c_str(),
                                std::strerror(grid_out->error)));
        }
      }
    }
    int thread_count = 0;
    cell_transform written_as{};
    const owned_grid grid{make_field(p, drawn, kernel, separable, model, plan, conditioned, thread_count, written_as),
                          p.nrows, p.ncols};
    if (grid_out != nullptr) {
      const bool written = write_grid_rows(*grid_out, grid.rows, p.nrows, p.ncols, written_as, thread_count);
      const bool closed = written && finish_grid_file(*grid_out);
      if (!closed) {
        return failed(text_of("cannot %s grid file \"%s\": %s\n", written ? "close" : "write",
                              printable_path(named.name).c_str(), std::strerror(grid_out->error)));
      }
    } else {
      share_item_ranges(p.nrows, 16, thread_count, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin + 1; r <= end; ++r) transform_cells(grid.rows[r], 1, p.ncols, written_as);
      });
    }
    std::string copy_failure;
    try {
      copy_failure = write_cell_copies(named, own_copies, crs, grid.rows, thread_count, plan,
                                       cell_transform{p.stand_dev, p.average, settings.cm_log}, files);
    } catch (const std::bad_alloc&) {
      copy_failure = std::string("cannot write the copies: ") + std::strerror(ENOMEM) + "\n";
    }
    if (!copy_failure.empty()) return failed(copy_failure);
    add_realization(summary, grid.rows, thread_count);
    warn_of_non_finite_cells(grid.rows, p.nrows, p.ncols, thread_count);
  }
  // The summaries, in the grid file's format.
  const struct {
    const std::string& path;
    const char* what;
    summary_kind kind;
  } summaries[] = {{ensemble.mean_path, "mean grid", summary_kind::mean},
                   {ensemble.sd_path, "sd grid", summary_kind::sd},
                   {ensemble.exceed_path, "exceedance grid", summary_kind::exceed}};
  for (const auto& wanted : summaries) {
    if (wanted.path.empty()) continue;
    double** values = matrix(1, p.nrows, 1, p.ncols);
    fill_summary(summary, wanted.kind, values, summary_threads);
    std::string reason;
    grid_file& file = files.emplace_back();
    const bool made = write_value_grid(file, wanted.path, p, values, summary_threads, reason);
    free_matrix(values, 1, p.nrows, 1, p.ncols);
    if (!made) {
      return failed(text_of("cannot write %s \"%s\": %s\n", wanted.what, printable_path(wanted.path).c_str(),
                            reason.c_str()));
    }
  }
  std::vector<grid_file*> all;
  for (grid_file& file : files) all.push_back(&file);
  if (!place_grid_files(all)) {
    for (grid_file& file : files) {
      if (file.error != 0) {
        return failed(text_of("cannot write \"%s\": %s\n", printable_path(file.final_path).c_str(),
                              std::strerror(file.error)));
      }
    }
    return failed(std::string("cannot put the outputs in place: ") + std::strerror(EINTR) + "\n");
  }
  return 0;
}

// Everything after the banner, the argument count and the usage. An
// allocation that fails throws std::bad_alloc out of here; every output
// still unfinished is discarded on the way out.
int run(int argc, char** argv, bool cells_only, run_result& result) {
  const run_parameters p = read_run_parameters(argv);
  for (const std::string& line : positional_warnings(argv, p)) print_error(line);
  optional_settings settings;
  settings.seed = seed_from_clock();
  for (int i = 12; i < argc; ++i) print_error(apply_optional_word(argv[i], settings));
  result.ncols = p.ncols;
  result.nrows = p.nrows;
  result.init_value = -static_cast<int64_t>(settings.seed);
  if (report_unusable_size(p)) return 1;
  ensemble_choice ensemble;
  std::string ensemble_warnings;
  const std::string ensemble_refusal = read_ensemble_choice(settings, ensemble, ensemble_warnings);
  if (!ensemble_warnings.empty()) print_error(ensemble_warnings);
  if (!ensemble_refusal.empty()) return fail(run_failure_kind::words, ensemble_refusal);
  if (ensemble.realizations > 0 && cells_only) {
    return fail(run_failure_kind::words, "realizations= writes files: a run that keeps its cells draws one field\n");
  }
  if (ensemble.realizations > 0 &&
      first_realization_seed(settings.seed) + ensemble.realizations - 1 > (int64_t{1} << 31)) {
    return fail(run_failure_kind::words,
                text_of("realizations=%d from init_value=%lld would pass the last seed, 2147483648\n",
                        static_cast<int>(ensemble.realizations),
                        static_cast<long long>(first_realization_seed(settings.seed))));
  }
  const kernel_variant* kernel = &best_kernel_variant();
  if (!settings.kernel_name.empty()) {
    kernel = find_kernel_variant(settings.kernel_name);
    if (kernel == nullptr) {
      return fail(run_failure_kind::words, text_of("kernel \"%s\" is unknown or not supported by this processor\n",
                                                   printable_path(settings.kernel_name).c_str()));
    }
  }
  // Every method writes the same file; the certified ones are the faster.
  const separable_kernels* separable = kernel->separable;
  if (settings.method_name == "direct") {
    separable = nullptr;
  } else if (settings.method_name == "separable" || settings.method_name == "nufft") {
    // Both certified methods stand on the separable kernels.
    if (separable == nullptr) {
      return fail(run_failure_kind::words, text_of("method \"%s\" is not available with kernel \"%s\"\n",
                                                   settings.method_name.c_str(), kernel->name));
    }
  } else if (!settings.method_name.empty()) {
    return fail(run_failure_kind::words,
                text_of("method \"%s\" is unknown\n", printable_path(settings.method_name).c_str()));
  }
  covariance_model model;
  const std::string model_refusal = read_covariance_model(settings, model);
  if (!model_refusal.empty()) return fail(run_failure_kind::words, model_refusal);
  if (!settings.nu_text.empty() && !has_law(model, covariance_law::matern)) {
    print_error("warning: nu is used by model=matern only\n");
  }
  synthesis_choice synthesis;
  const std::string synthesis_refusal = read_synthesis_choice(settings, synthesis);
  if (!synthesis_refusal.empty()) return fail(run_failure_kind::words, synthesis_refusal);
  if (synthesis.kind == synthesis_kind::embedding) {
    if (!settings.modes_text.empty()) print_error("warning: modes= is used by synthesis=spectral only\n");
    if (!settings.method_name.empty() || !settings.kernel_name.empty()) {
      print_error("warning: method= and kernel= are used by synthesis=spectral only\n");
    }
  }
  model.cell_size = p.cs;
  model.length_x = p.corr_length_x;
  model.length_y = p.corr_length_y;
  if (const std::string refusal = unusable_length(p, model, argv); !refusal.empty()) {
    return fail(run_failure_kind::words, refusal);
  }
  const std::vector<named_output> copies = cells_only ? std::vector<named_output>{} : cell_copies(settings);
  // An interruption names the next output not yet complete: from here on,
  // as loading GDAL, reading the data and factoring their system take
  // time before the first output is opened.
  const std::vector<named_output> ensemble_files =
      ensemble.realizations > 0 ? ensemble_outputs(p, copies, ensemble) : std::vector<named_output>{};
  if (!cells_only && caller->outputs_planned) {
    std::vector<std::string> outputs = {p.name};
    for (const named_output& copy : copies) outputs.push_back(copy.path);
    if (ensemble.realizations > 0) outputs.clear();
    for (const named_output& file : ensemble_files) outputs.push_back(file.path);
    caller->outputs_planned(outputs);
  }
  std::vector<std::string> clashes;
  if (ensemble.realizations > 0) {
    for (const named_output& file : ensemble_files) clashes.push_back(console_clash(file.path, file.what));
    clashes.push_back(ensemble_clash(ensemble_files, settings));
  } else {
    clashes.push_back(cells_only ? std::string() : console_clash(p.name, "grid file"));
    for (const named_output& copy : copies) clashes.push_back(console_clash(copy.path, copy.what));
    if (!cells_only) clashes.push_back(output_clash(p, settings, copies));
  }
  for (const std::string& clash : clashes) {
    if (!clash.empty()) return fail(run_failure_kind::file, clash);
  }
  coordinate_system crs;
  if (!cells_only) {
    const std::string gdal_refusal = check_gdal_words(settings, copies, crs);
    if (!gdal_refusal.empty()) return fail(run_failure_kind::words, gdal_refusal);
  }
  if (!cells_only && !settings.crs.empty() && settings.tif_path.empty()) {
    if (settings.esri_path.empty()) {
      print_error("warning: crs= is ignored without tif= or esri=\n");
    } else if (!has_projection_file(copies) && is_special_file(settings.esri_path)) {
      print_error(text_of("warning: crs= is ignored: no .prj goes beside esri grid \"%s\", not a regular file\n",
                          printable_path(settings.esri_path).c_str()));
    }
  }
  conditioning_plan plan;
  bool conditioned = false;
  if (!settings.data_path.empty()) {
    const std::string refusal = prepare_measured_data(p, settings, model, plan, conditioned, print_error);
    if (!refusal.empty()) {
      const bool unreadable = refusal.rfind("cannot read ", 0) == 0;
      return fail(unreadable ? run_failure_kind::file : run_failure_kind::words, refusal);
    }
  } else if (!settings.kriged_path.empty() || !settings.kriged_sd_path.empty() || !settings.kriging_name.empty() ||
             !settings.data_field.empty()) {
    print_error("warning: kriging=, data_field=, kriged= and kriged_sd= are ignored without data=\n");
  }
  if (cells_only) return run_in_memory(p, settings, kernel, separable, model, plan, conditioned, result);

  // A copy is made only after all the work: one that could be written but
  // never put in place (another user's file in a sticky folder) is refused
  // now, as the grid file is when it is opened.
  for (const named_output& copy : ensemble.realizations > 0 ? ensemble_files : copies) {
    if (const int refusal = replacement_refusal(copy.path); refusal != 0) {
      return fail(run_failure_kind::file, text_of("cannot write %s \"%s\": %s\n", copy.what,
                                                  printable_path(copy.path).c_str(), std::strerror(refusal)));
    }
  }
  if (ensemble.realizations > 0) {
    return run_ensemble(p, settings, ensemble, copies, settings.crs.empty() ? nullptr : &crs, *kernel, separable, model,
                        plan, conditioned);
  }

  grid_file file;
  if (!open_grid_file(file, p.name)) return report_file_failure("open", p, file.error);
  // Each header line reaches the file before the synthesis starts.
  for (int line = 0; line < 6; ++line) {
    if (!write_grid_bytes(file, header_text(p, line))) {
      discard_grid_file(file);
      return report_file_failure("write", p, file.error);
    }
  }

  int thread_count = 0;
  cell_transform written_as{};
  const owned_grid grid{make_field(p, settings, *kernel, separable, model, plan, conditioned, thread_count, written_as),
                        p.nrows, p.ncols};

  // Text buffers that cannot be had come back as a write failure (ENOMEM).
  const bool written = write_grid_rows(file, grid.rows, p.nrows, p.ncols, written_as, thread_count);
  const bool closed = finish_grid_file(file);  // discards the file when a write failed
  // The copies read the final cells, so they are made before the grid goes.
  // Every output waits under its temporary name until all are complete, so
  // that a run that fails leaves every old file.
  std::deque<grid_file> copy_files;
  std::string copy_failure;
  if (written && closed) {
    try {
      copy_failure = write_cell_copies(p, copies, settings.crs.empty() ? nullptr : &crs, grid.rows, thread_count, plan,
                                       cell_transform{p.stand_dev, p.average, settings.cm_log}, copy_files);
    } catch (const std::bad_alloc&) {
      copy_failure = std::string("cannot write the copies: ") + std::strerror(ENOMEM) + "\n";
    }
  }
  if (written && closed && copy_failure.empty()) copy_failure = place_outputs(p, file, copies, copy_files);
  if (p.nrows > 0 && (!written || !closed || !copy_failure.empty())) print("\n");  // end the line of dots first
  if (!written) return report_file_failure("write", p, file.error);
  if (!closed) return report_file_failure("close", p, file.error);
  if (!copy_failure.empty()) return fail(run_failure_kind::file, copy_failure);
  warn_of_non_finite_cells(grid.rows, p.nrows, p.ncols, thread_count);  // the rows' writer left the final values there
  return 0;
}

}  // namespace

run_result run_words(const std::vector<std::string>& words, const run_callbacks& callbacks, bool cells_only) {
  // A run of its own on this thread (a run may start runs of its own
  // only through another thread).
  allow_fftw_planning_on_threads();
  run_result result;
  caller = &callbacks;
  failure_kind = run_failure_kind::none;
  printed.clear();
  rows_started = false;
  embedding_warned.clear();
  const run_callbacks* const own = &callbacks;  // the worker threads report through this
  const progress_scope progress(
      [own](int64_t rows) {
        if (own->rows_done) own->rows_done(rows);
        if (own->stop_requested && own->stop_requested()) throw run_stopped{};
      },
      [own] {
        if (own->standard_output) own->standard_output("\n");
      });
  std::vector<std::string> held = words;
  std::vector<char*> argv = {const_cast<char*>("randgrid")};
  for (std::string& word : held) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(held.size()) + 1;
  if (argc < 12) {
    print(usage_text);
    print("\n");
    print(help_text);
    print("\n");
    result.status = 1;
    failure_kind = run_failure_kind::words;
  } else {
    try {
      result.status = run(argc, argv.data(), cells_only, result);
    } catch (const std::bad_alloc&) {
      // Only small allocations are left to fail here (the words, the
      // messages); the outputs were discarded as the exception passed.
      if (rows_started) print("\n");
      result.status = fail(run_failure_kind::memory, "memory allocation error\n");
    } catch (const grid_matrix_failure& failure) {
      const std::string_view line = failure.line;
      result.status = fail(line.rfind("memory", 0) == 0 ? run_failure_kind::memory : run_failure_kind::words, line);
    } catch (const run_stopped&) {
      failure_kind = run_failure_kind::stopped;
      result.status = 1;
    }
  }
  if (result.status != 0) result.cells.reset();
  result.failure = result.status == 0 ? run_failure_kind::none : failure_kind;
  result.message = std::move(printed);
  printed.clear();
  caller = nullptr;
  return result;
}
