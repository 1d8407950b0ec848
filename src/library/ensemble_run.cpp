/*
 * Runs an ensemble: it draws realizations in batches, and writes each one's grid file, copies and
 * stack layer and adds it to the summaries before the next batch is drawn. The mean, sd and
 * exceedance grids are written only after every realization. Every file goes into one deque,
 * because emplace_back on a deque leaves earlier elements in place, so stack_file and the
 * references the lambdas hold stay valid. Any failure discards every file opened so far.
 * place_grid_files runs last and puts them all in place together.
 */
#include "library/ensemble_run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>

#include "cli/printable_path.h"
#include "field/grid_matrix.h"
#include "library/run_report.h"
#include "output/ensemble_summary.h"
#include "output/files/grid_file.h"
#include "output/gdal/realization_stack.h"
#include "output/text/row_writer.h"
#include "threads/worker_threads.h"

namespace {

// The realizations an ensemble draws at once: with data, as many as share
// the conditioning's near part within some 512 MB of grids and far parts
// (16 bytes a cell each), up to 8; one at a time otherwise.
int32_t realizations_at_once(const field_plan& plan, int32_t count) {
  // Without conditioning there is no near part to share, so each realization is drawn alone.
  if (!plan.conditioned) return 1;
  const double cells = (static_cast<double>(plan.p.nrows) + 1.0) * (static_cast<double>(plan.p.ncols) + 1.0);
  // For a 1000 x 1000 grid, cells = 1001 x 1001 = 1,002,001 and 16 bytes each is about 16.0 MB, so
  // 512e6 / 16.03e6 gives 31; the clamp then caps it at 8. For a 10000 x 10000 grid the floor is 0
  // and the clamp raises it to 1.
  const double fitting = std::floor(512e6 / (16.0 * std::max(cells, 1.0)));
  return static_cast<int32_t>(std::clamp(std::min(fitting, static_cast<double>(count)), 1.0, 8.0));
}

// The copies of realization i of count: each under its numbered name (the
// .prj beside its numbered Esri grid); the kriging grids, the same for
// every seed, with the first realization only and under their own names.
std::vector<named_output> realization_copies(const std::vector<named_output>& copies, int32_t i, int32_t count,
                                             bool grids) {
  std::vector<named_output> numbered;
  // Holds the numbered name of the Esri grid copy most recently seen, so a .prj copy takes its
  // name from the Esri grid copy that comes before it in the list.
  std::string esri;
  for (const named_output& copy : copies) {
    named_output c = copy;
    // The kriged grids go only with realization 1 and keep their own names, even when no
    // per-realization grids are wanted.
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

}  // namespace

// With seed 5, realization i later gets seed -(first_seed + i - 1): 5, 4, 3 and so on. With seed 0
// the realizations get -1, -2, -3.
int64_t first_realization_seed(int32_t seed) { return seed == 0 ? 1 : -static_cast<int64_t>(seed); }


std::vector<named_output> ensemble_outputs(const run_parameters& p, const std::vector<named_output>& copies,
                                           const ensemble_choice& ensemble) {
  std::vector<named_output> outputs;
  // Follows the order in which run_ensemble writes: each realization's grid file and then its
  // copies, and after all of them the stack and the summaries.
  for (int32_t i = 1; i <= ensemble.realizations; ++i) {
    if (ensemble.grids) outputs.push_back({numbered_path(p.name, i, ensemble.realizations), "grid file"});
    for (named_output& c : realization_copies(copies, i, ensemble.realizations, ensemble.grids)) outputs.push_back(c);
  }
  if (!ensemble.stack_path.empty()) outputs.push_back({ensemble.stack_path, "stack"});
  if (!ensemble.mean_path.empty()) outputs.push_back({ensemble.mean_path, "mean grid"});
  if (!ensemble.sd_path.empty()) outputs.push_back({ensemble.sd_path, "sd grid"});
  if (!ensemble.exceed_path.empty()) outputs.push_back({ensemble.exceed_path, "exceedance grid"});
  return outputs;
}


int run_ensemble(field_plan& plan, const ensemble_choice& ensemble, const std::vector<named_output>& copies,
                 const coordinate_system* crs) {
  const run_parameters& p = plan.p;
  const optional_settings& settings = plan.settings;
  const int64_t first_seed = first_realization_seed(settings.seed);
  // The seed is printed only when none was given, so that the run can be repeated.
  if (!settings.seed_given) print_run_error(run_text("seed: init_value=%lld\n", static_cast<long long>(first_seed)));
  const int summary_threads = run_thread_count(settings);
  ensemble_summary summary = make_ensemble_summary(p.ncols, p.nrows, !ensemble.mean_path.empty(),
                                                   !ensemble.sd_path.empty(), !ensemble.exceed_path.empty(),
                                                   ensemble.threshold);
  share_embedding(plan);
  std::deque<grid_file> files;
  // Removes every file made so far, ends an open line of progress dots, and returns the failure
  // status that the caller passes on.
  const auto failed = [&](const std::string& line) {
    for (grid_file& file : files) discard_grid_file(file);
    if (p.nrows > 0) print_run_output("\n");  // end the line of dots first
    return fail_run(run_failure_kind::file, line);
  };
  // Every realization in one file, as each is made.
  realization_stack stack;
  grid_file* stack_file = nullptr;
  const auto stack_failed = [&](const std::string& reason) {
    return failed("cannot write stack \"" + printable_path(ensemble.stack_path) + "\": " + reason + "\n");
  };
  if (!ensemble.stack_path.empty()) {
    stack_file = &files.emplace_back();
    std::string reason;
    if (!open_realization_stack(stack, *stack_file, ensemble.stack_path, p, ensemble.realizations, crs,
                                run_thread_count(settings), reason)) {
      return stack_failed(reason);
    }
  }
  // The writer's dots end without a line end: the next line starts one.
  bool line_open = false;
  const auto start_line = [&] {
    if (line_open) print_run_output("\n");
    line_open = false;
  };
  // Realization i's grid file and copies, from its final grid, and its
  // share of the summaries.
  const auto write_realization = [&](int32_t i, double** grid, int thread_count, const cell_transform& written_as) {
    const std::vector<named_output> own_copies = realization_copies(copies, i, ensemble.realizations, ensemble.grids);
    run_parameters named = p;
    if (ensemble.grids) {
      start_line();
      named.name = numbered_path(p.name, i, ensemble.realizations);
      grid_file& grid_out = files.emplace_back();
      if (!open_grid_file(grid_out, named.name)) {
        return failed(run_text("cannot open grid file \"%s\": %s\n", printable_path(named.name).c_str(),
                               std::strerror(grid_out.error)));
      }
      bool written = true;
      // The six header lines come first; a failed write stops the loop, and the rows are then
      // skipped.
      for (int line = 0; line < 6 && written; ++line) written = write_grid_bytes(grid_out, header_text(p, line));
      // Set before the rows are written because the row writer prints the dots.
      line_open = p.nrows > 0;
      written = written && write_grid_rows(grid_out, grid, p.nrows, p.ncols, written_as, thread_count);
      const bool closed = written && finish_grid_file(grid_out);
      if (!closed) {
        return failed(run_text("cannot %s grid file \"%s\": %s\n", written ? "close" : "write",
                               printable_path(named.name).c_str(), std::strerror(grid_out.error)));
      }
    } else {
      // Without grid files the cells still need their written form in place, rows 1 to nrows,
      // before the copies, stack and summaries read them.
      share_item_ranges(p.nrows, 16, thread_count, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin + 1; r <= end; ++r) transform_cells(grid[r], 1, p.ncols, written_as);
      });
    }
    std::string copy_failure;
    try {
      copy_failure = write_cell_copies(named, own_copies, crs, grid, thread_count, plan.data,
                                       cell_transform{p.stand_dev, p.average, settings.cm_log}, files);
    } catch (const std::bad_alloc&) {
      copy_failure = std::string("cannot write the copies: ") + std::strerror(ENOMEM) + "\n";
    }
    // A failed copy stops the whole run, so the stack and the summaries never see that
    // realization.
    if (!copy_failure.empty()) return failed(copy_failure);
    if (stack_file != nullptr) {
      std::string reason;
      if (!write_stack_realization(stack, i, grid, thread_count, reason)) return stack_failed(reason);
    }
    // The summaries take the grid in the form it was written, after the transform.
    add_realization(summary, grid, thread_count);
    warn_of_non_finite_cells(grid, p.nrows, p.ncols, thread_count);
    return 0;
  };
  const int32_t batch = realizations_at_once(plan, ensemble.realizations);
  for (int32_t first = 1; first <= ensemble.realizations; first += batch) {
    const int32_t last = std::min(ensemble.realizations, first + batch - 1);
    start_line();
    if (first == last) {
      print_run_output(run_text("realization %d of %d\n", static_cast<int>(first), static_cast<int>(ensemble.realizations)));
    } else {
      print_run_output(run_text("realizations %d to %d of %d\n", static_cast<int>(first), static_cast<int>(last),
                                static_cast<int>(ensemble.realizations)));
    }
    std::vector<int32_t> seeds;
    // Realization i gets seed -(first_seed + i - 1), so each seed depends only on i and never on
    // the batch size.
    for (int32_t i = first; i <= last; ++i) seeds.push_back(static_cast<int32_t>(-(first_seed + i - 1)));
    int thread_count = 0;
    cell_transform written_as{};
    owned_grids grids(p.nrows, p.ncols);
    // Sets thread_count and written_as, which then apply to every grid of the batch.
    make_fields(plan, seeds, false, grids, thread_count, written_as);
    for (int32_t i = first; i <= last; ++i) {
      // grids.rows holds the batch from index 0, so realization i is found at i - first.
      if (const int status = write_realization(i, grids.rows[i - first], thread_count, written_as); status != 0) {
        return status;
      }
    }
  }
  if (stack_file != nullptr) {
    std::string reason;
    if (!finish_realization_stack(stack, *stack_file, reason)) return stack_failed(reason);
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
    // The matrix is 1-based like the grids. It is freed before the result is checked, so a failure
    // leaks nothing.
    double** values = matrix(1, p.nrows, 1, p.ncols);
    fill_summary(summary, wanted.kind, values, summary_threads);
    std::string reason;
    grid_file& file = files.emplace_back();
    const bool made = write_value_grid(file, wanted.path, p, values, summary_threads, reason);
    free_matrix(values, 1, p.nrows, 1, p.ncols);
    if (!made) {
      return failed(run_text("cannot write %s \"%s\": %s\n", wanted.what, printable_path(wanted.path).c_str(),
                            reason.c_str()));
    }
  }
  std::vector<grid_file*> all;
  for (grid_file& file : files) all.push_back(&file);
  // If placing fails, the first file that holds an error is reported; if none holds one, the
  // message falls back to EINTR.
  if (!place_grid_files(all)) {
    for (grid_file& file : files) {
      if (file.error != 0) {
        return failed(run_text("cannot write \"%s\": %s\n", printable_path(file.final_path).c_str(),
                              std::strerror(file.error)));
      }
    }
    return failed(std::string("cannot put the outputs in place: ") + std::strerror(EINTR) + "\n");
  }
  return 0;
}
