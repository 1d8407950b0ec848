#include "driver/run_sequence.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "output/cell_rows.h"
#include "cli/console_texts.h"
#include "output/esri_grid.h"
#include "output/grid_file.h"
#include "cli/optional_words.h"
#include "output/quicklook_png.h"
#include "output/real_form.h"
#include "output/row_writer.h"
#include "cli/run_parameters.h"
#include "field/chunk_plan.h"
#include "field/generate_field.h"
#include "field/kernel_dispatch.h"
#include "field/grid_matrix.h"
#include "random/deviates.h"

namespace {

// More threads than this only cost memory (O(N) each).
constexpr int max_thread_count = 256;

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int report_file_failure(const char* what, const run_parameters& p, int error) {
  std::printf("cannot %s grid file \"%s\": %s\n", what, p.name.c_str(), std::strerror(error));
  return 1;
}

// Sizes the grid matrix cannot hold are refused before any file or storage.
bool report_unusable_size(const run_parameters& p) {
  if (p.ncols < 0 || p.nrows < 0) {
    std::printf("negative grid size: ncols %d, nrows %d\n", p.ncols, p.nrows);
    return true;
  }
  const int64_t cells = (static_cast<int64_t>(p.nrows) + 1) * (static_cast<int64_t>(p.ncols) + 1);
  if (cells > max_cell_count) {
    std::printf("grid too large: (nrows + 1) x (ncols + 1) = %lld cells, more than %lld\n",
                static_cast<long long>(cells), static_cast<long long>(max_cell_count));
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

// True when path names the grid file itself, by whatever name: a copy
// written there would replace the grid file the run just completed.
bool names_grid_file(const std::string& path, const run_parameters& p) {
  struct stat copy;
  struct stat grid;
  return ::stat(path.c_str(), &copy) == 0 && ::stat(p.name.c_str(), &grid) == 0 && copy.st_dev == grid.st_dev &&
         copy.st_ino == grid.st_ino;
}

// Writes one copy unless it would land on the grid file; returns its
// failure line, or nothing.
template <class writer>
std::string write_copy(const std::string& path, const char* what, const run_parameters& p, writer write) {
  std::string reason;
  if (names_grid_file(path, p)) {
    reason = "it is the grid file";
  } else if (write(reason)) {
    return {};
  }
  return "cannot write " + std::string(what) + " \"" + path + "\": " + reason + "\n";
}

// The copies of the final cells that optional words ask for, made once the
// grid file is complete; the first failure ends them. Returns its message
// line, or nothing when every copy was written.
std::string write_cell_copies(const run_parameters& p, const optional_settings& settings, double** grid) {
  std::string failure;
  if (!settings.esri_path.empty()) {
    failure = write_copy(settings.esri_path, "esri grid", p,
                         [&](std::string& reason) { return write_esri_grid(settings.esri_path, p, grid, reason); });
  }
  if (failure.empty() && !settings.png_path.empty()) {
    failure = write_copy(settings.png_path, "png picture", p, [&](std::string& reason) {
      return write_quicklook_png(settings.png_path, grid, p.ncols, p.nrows, reason);
    });
  }
  return failure;
}

int default_thread_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

}  // namespace

int run_randgrid(int argc, char** argv) {
  print(banner_text);
  print("\n");
  std::printf("argc: %d\n", argc);
  if (argc < 12) {
    print(usage_text);
    print("\n");
    print(help_text);
    print("\n");
    return 1;
  }

  const run_parameters p = read_run_parameters(argv);
  optional_settings settings;
  settings.seed = clock_seed(static_cast<int64_t>(std::time(nullptr)));
  for (int i = 12; i < argc; ++i) apply_optional_word(argv[i], settings);
  if (report_unusable_size(p)) return 1;
  const kernel_variant* kernel = &best_kernel_variant();
  if (!settings.kernel_name.empty()) {
    kernel = find_kernel_variant(settings.kernel_name);
    if (kernel == nullptr) {
      std::printf("kernel \"%s\" is unknown or not supported by this processor\n", settings.kernel_name.c_str());
      return 1;
    }
  }
  // Both methods write the same file; the separable one is the faster.
  const separable_kernels* separable = kernel->separable;
  if (settings.method_name == "direct") {
    separable = nullptr;
  } else if (settings.method_name == "separable") {
    if (separable == nullptr) {
      std::printf("method \"separable\" is not available with kernel \"%s\"\n", kernel->name);
      return 1;
    }
  } else if (!settings.method_name.empty()) {
    std::printf("method \"%s\" is unknown\n", settings.method_name.c_str());
    return 1;
  }

  grid_file file;
  if (!open_grid_file(file, p.name)) return report_file_failure("open", p, file.error);
  // Each header line reaches the file before the synthesis starts.
  for (int line = 0; line < 6; ++line) {
    if (!write_grid_bytes(file, header_text(p, line))) {
      close_grid_file(file);
      return report_file_failure("write", p, file.error);
    }
  }

  int32_t seed = settings.seed;
  uniform_deviate(seed);  // initialises the generator; the value is not used
  clear_cached_normal();

  synthesis_options options;
  options.kernel = kernel->kernel;
  options.separable = separable;
  options.transform = cell_transform{p.stand_dev, p.average, settings.cm_log};
  options.thread_count = std::min(settings.thread_count > 0 ? settings.thread_count : default_thread_count(),
                                  max_thread_count);
  double** grid =
      generate_field(nullptr, 1.0 / p.corr_length_x, 1.0 / p.corr_length_y, p.ncols, p.nrows, seed, options);

  const bool written = write_grid_rows(file, grid, p.nrows, p.ncols, options.transform, options.thread_count);
  const bool closed = close_grid_file(file);
  // The copies read the final cells, so they are made before the grid goes.
  const std::string copy_failure = written && closed ? write_cell_copies(p, settings, grid) : std::string();
  free_matrix(grid, 1, p.nrows, 1, p.ncols);
  if (p.nrows > 0 && (!written || !closed || !copy_failure.empty())) print("\n");  // end the line of dots first
  if (!written) return report_file_failure("write", p, file.error);
  if (!closed) return report_file_failure("close", p, file.error);
  if (!copy_failure.empty()) {
    print(copy_failure);
    return 1;
  }
  return 0;
}
