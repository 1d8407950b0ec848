#include "library/run_words.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/console_texts.h"
#include "cli/ensemble_words.h"
#include "cli/optional_words.h"
#include "cli/printable_path.h"
#include "cli/run_parameters.h"
#include "field/chunk_plan.h"
#include "field/grid_matrix.h"
#include "field/kernel_dispatch.h"
#include "library/ensemble_run.h"
#include "library/field_plan.h"
#include "library/measured_data.h"
#include "library/planned_field.h"
#include "library/run_outputs.h"
#include "library/run_report.h"
#include "output/files/grid_file.h"
#include "output/text/row_writer.h"
#include "random/deviates.h"

namespace {

// What a run of the words is for: the files they name, the final cells in
// memory, or a plan to draw fields from later.
enum class run_goal { files, cells, plan };

// Sizes the grid matrix cannot hold are refused before any file or storage.
bool report_unusable_size(const run_parameters& p) {
  if (p.ncols < 0 || p.nrows < 0) {
    fail_run(run_failure_kind::words, run_text("negative grid size: ncols %d, nrows %d\n", p.ncols, p.nrows));
    return true;
  }
  const int64_t cells = (static_cast<int64_t>(p.nrows) + 1) * (static_cast<int64_t>(p.ncols) + 1);
  if (cells > max_cell_count) {
    fail_run(run_failure_kind::words, run_text("grid too large: (nrows + 1) x (ncols + 1) = %lld cells, more than %lld\n",
                                          static_cast<long long>(cells), static_cast<long long>(max_cell_count)));
    return true;
  }
  if (p.ncols > max_col_hi) {
    fail_run(run_failure_kind::words, "too long grid rows\n");
    return true;
  }
  return false;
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
      return run_text("%s \"%s\" would make every cell not a number: the reciprocal of the length%s is not a finite "
                     "number\n",
                     i == 0 ? "corr-length-x" : "corr-length-y", printable_path(argv[10 + i]).c_str(),
                     model.map_units ? " in cells (the length / cs, units=map)" : "");
    }
  }
  return {};
}


// Everything after the banner, the argument count and the usage. An
// allocation that fails throws std::bad_alloc out of here; every output
// still unfinished is discarded on the way out.
int run(int argc, char** argv, run_goal goal, run_result& result, field_plan& planned) {
  const bool cells_only = goal != run_goal::files;
  planned.p = read_run_parameters(argv);
  const run_parameters& p = planned.p;
  for (const std::string& line : positional_warnings(argv, p)) print_run_error(line);
  optional_settings& settings = planned.settings;
  settings.seed = seed_from_clock();
  for (int i = 12; i < argc; ++i) print_run_error(apply_optional_word(argv[i], settings));
  result.ncols = p.ncols;
  result.nrows = p.nrows;
  result.init_value = -static_cast<int64_t>(settings.seed);
  if (report_unusable_size(p)) return 1;
  ensemble_choice ensemble;
  std::string ensemble_warnings;
  const std::string ensemble_refusal = read_ensemble_choice(settings, ensemble, ensemble_warnings);
  if (!ensemble_warnings.empty()) print_run_error(ensemble_warnings);
  if (!ensemble_refusal.empty()) return fail_run(run_failure_kind::words, ensemble_refusal);
  if (ensemble.realizations > 0 && cells_only) {
    return fail_run(run_failure_kind::words, "realizations= writes files: a run that keeps its cells draws one field\n");
  }
  if (ensemble.realizations > 0 &&
      first_realization_seed(settings.seed) + ensemble.realizations - 1 > (int64_t{1} << 31)) {
    return fail_run(run_failure_kind::words,
                run_text("realizations=%d from init_value=%lld would pass the last seed, 2147483648\n",
                        static_cast<int>(ensemble.realizations),
                        static_cast<long long>(first_realization_seed(settings.seed))));
  }
  const kernel_variant* kernel = &best_kernel_variant();
  if (!settings.kernel_name.empty()) {
    kernel = find_kernel_variant(settings.kernel_name);
    if (kernel == nullptr) {
      return fail_run(run_failure_kind::words, run_text("kernel \"%s\" is unknown or not supported by this processor\n",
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
      return fail_run(run_failure_kind::words, run_text("method \"%s\" is not available with kernel \"%s\"\n",
                                                   settings.method_name.c_str(), kernel->name));
    }
  } else if (!settings.method_name.empty()) {
    return fail_run(run_failure_kind::words,
                run_text("method \"%s\" is unknown\n", printable_path(settings.method_name).c_str()));
  }
  covariance_model& model = planned.model;
  const std::string model_refusal = read_covariance_model(settings, model);
  if (!model_refusal.empty()) return fail_run(run_failure_kind::words, model_refusal);
  if (!settings.nu_text.empty() && !has_law(model, covariance_law::matern)) {
    print_run_error("warning: nu is used by model=matern only\n");
  }
  synthesis_choice synthesis;
  const std::string synthesis_refusal = read_synthesis_choice(settings, synthesis);
  if (!synthesis_refusal.empty()) return fail_run(run_failure_kind::words, synthesis_refusal);
  if (synthesis.kind == synthesis_kind::embedding) {
    if (!settings.modes_text.empty()) print_run_error("warning: modes= is used by synthesis=spectral only\n");
    if (!settings.method_name.empty() || !settings.kernel_name.empty()) {
      print_run_error("warning: method= and kernel= are used by synthesis=spectral only\n");
    }
  }
  model.cell_size = p.cs;
  model.length_x = p.corr_length_x;
  model.length_y = p.corr_length_y;
  if (const std::string refusal = unusable_length(p, model, argv); !refusal.empty()) {
    return fail_run(run_failure_kind::words, refusal);
  }
  const std::vector<named_output> copies = cells_only ? std::vector<named_output>{} : cell_copies(settings);
  // An interruption names the next output not yet complete: from here on,
  // as loading GDAL, reading the data and factoring their system take
  // time before the first output is opened.
  const std::vector<named_output> ensemble_files =
      ensemble.realizations > 0 ? ensemble_outputs(p, copies, ensemble) : std::vector<named_output>{};
  if (!cells_only && run_caller().outputs_planned) {
    std::vector<std::string> outputs = {p.name};
    for (const named_output& copy : copies) outputs.push_back(copy.path);
    if (ensemble.realizations > 0) outputs.clear();
    for (const named_output& file : ensemble_files) outputs.push_back(file.path);
    run_caller().outputs_planned(outputs);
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
    if (!clash.empty()) return fail_run(run_failure_kind::file, clash);
  }
  coordinate_system crs;
  if (!cells_only) {
    const std::string gdal_refusal = check_gdal_words(settings, copies, crs);
    if (!gdal_refusal.empty()) return fail_run(run_failure_kind::words, gdal_refusal);
    const std::string stack_refusal = check_stack_words(ensemble.stack_path, settings, crs);
    if (!stack_refusal.empty()) return fail_run(run_failure_kind::words, stack_refusal);
  }
  if (!cells_only && !settings.crs.empty() && settings.tif_path.empty() && ensemble.stack_path.empty()) {
    if (settings.esri_path.empty()) {
      print_run_error("warning: crs= is ignored without tif= or esri=\n");
    } else if (!has_projection_file(copies) && is_special_file(settings.esri_path)) {
      print_run_error(run_text("warning: crs= is ignored: no .prj goes beside esri grid \"%s\", not a regular file\n",
                          printable_path(settings.esri_path).c_str()));
    }
  }
  conditioning_plan& plan = planned.data;
  bool& conditioned = planned.conditioned;
  if (!settings.data_path.empty()) {
    const std::string refusal = prepare_measured_data(p, settings, model, plan, conditioned, print_run_error);
    if (!refusal.empty()) {
      const bool unreadable = refusal.rfind("cannot read ", 0) == 0;
      return fail_run(unreadable ? run_failure_kind::file : run_failure_kind::words, refusal);
    }
  } else if (!settings.kriged_path.empty() || !settings.kriged_sd_path.empty() || !settings.kriging_name.empty() ||
             !settings.data_field.empty()) {
    print_run_error("warning: kriging=, data_field=, kriged= and kriged_sd= are ignored without data=\n");
  }
  planned.kernel = kernel;
  planned.separable = separable;
  if (goal == run_goal::plan) {
    share_embedding(planned);
    return 0;
  }
  if (cells_only) return draw_cells(planned, settings.seed, !settings.seed_given, result);

  // A copy is made only after all the work: one that could be written but
  // never put in place (another user's file in a sticky folder) is refused
  // now, as the grid file is when it is opened.
  for (const named_output& copy : ensemble.realizations > 0 ? ensemble_files : copies) {
    if (const int refusal = replacement_refusal(copy.path); refusal != 0) {
      return fail_run(run_failure_kind::file, run_text("cannot write %s \"%s\": %s\n", copy.what,
                                                  printable_path(copy.path).c_str(), std::strerror(refusal)));
    }
  }
  if (ensemble.realizations > 0) {
    return run_ensemble(planned, ensemble, copies, settings.crs.empty() ? nullptr : &crs);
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
  const owned_grid grid{make_field(planned, settings.seed, !settings.seed_given, thread_count, written_as),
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
  if (p.nrows > 0 && (!written || !closed || !copy_failure.empty())) print_run_output("\n");  // end the line of dots first
  if (!written) return report_file_failure("write", p, file.error);
  if (!closed) return report_file_failure("close", p, file.error);
  if (!copy_failure.empty()) return fail_run(run_failure_kind::file, copy_failure);
  warn_of_non_finite_cells(grid.rows, p.nrows, p.ncols, thread_count);  // the rows' writer left the final values there
  return 0;
}


// The words as the command line gives them, the program's name first.
struct word_arguments {
  std::vector<std::string> held;
  std::vector<char*> argv;
  explicit word_arguments(const std::vector<std::string>& words) : held(words) {
    argv.push_back(const_cast<char*>("randgrid"));
    for (std::string& word : held) argv.push_back(word.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(held.size()) + 1; }
};

// The words run to goal, or the usage where there are too few of them.
int run_or_show_usage(const std::vector<std::string>& words, run_goal goal, run_result& result, field_plan& planned) {
  word_arguments arguments(words);
  if (arguments.argc() >= 12) return run(arguments.argc(), arguments.argv.data(), goal, result, planned);
  print_run_output(usage_text);
  print_run_output("\n");
  print_run_output(help_text);
  print_run_output("\n");
  set_run_failure(run_failure_kind::words);
  return 1;
}

}  // namespace

run_result run_words(const std::vector<std::string>& words, const run_callbacks& callbacks, bool cells_only) {
  return guarded_run(callbacks, [&](run_result& result) {
    field_plan planned;
    return run_or_show_usage(words, cells_only ? run_goal::cells : run_goal::files, result, planned);
  });
}

std::shared_ptr<const field_plan> make_field_plan(const std::vector<std::string>& words,
                                                  const run_callbacks& callbacks, run_result& result) {
  auto planned = std::make_shared<field_plan>();
  result = guarded_run(callbacks, [&](run_result& made) { return run_or_show_usage(words, run_goal::plan, made, *planned); });
  if (result.status != 0) return nullptr;
  return planned;
}

run_result draw_field(const field_plan& plan, int64_t init_value, const run_callbacks& callbacks) {
  return guarded_run(callbacks, [&](run_result& result) {
    const int64_t magnitude = init_value < 0 ? -init_value : init_value;
    if (magnitude > (int64_t{1} << 31)) {
      return fail_run(run_failure_kind::words, run_text("init_value=%lld is beyond the seeds, -2147483648 .. 2147483648\n",
                                                        static_cast<long long>(init_value)));
    }
    // As init_value=<n> sets the seed: -|n|.
    return draw_cells(plan, static_cast<int32_t>(-magnitude), false, result);
  });
}
