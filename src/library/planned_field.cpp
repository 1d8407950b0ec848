#include "library/planned_field.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "field/generate_field.h"
#include "field/grid_matrix.h"
#include "library/measured_data.h"
#include "library/run_report.h"
#include "output/text/row_writer.h"
#include "random/deviates.h"
#include "threads/worker_threads.h"

namespace {

// More threads than this only cost memory (O(N) each).
constexpr int max_thread_count = 256;

int default_thread_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// The embedding's request for a plan's field of seed.
embedded_grid_request embedding_request_of(const field_plan& plan, int32_t seed) {
  embedded_grid_request request;
  request.ncols = plan.p.ncols;
  request.nrows = plan.p.nrows;
  request.model = plan.model;
  // As the generator takes it: a seed of 0 or more stands for ~seed, so
  // that init_value=0 gives the field of init_value=1 here too.
  request.seed = seed < 0 ? seed : ~seed;
  request.thread_count = run_thread_count(plan.settings);
  if (plan.conditioned) {
    request.data_columns = &plan.data.column;
    request.data_rows = &plan.data.row;
  }
  return request;
}

bool is_embedding(const field_plan& plan) {
  synthesis_choice synthesis;
  read_synthesis_choice(plan.settings, synthesis);  // refused before any plan where unusable
  return synthesis.kind == synthesis_kind::embedding;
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

}  // namespace

owned_grid::~owned_grid() { free_matrix(rows, 1, nrows, 1, ncols); }

owned_grids::~owned_grids() {
  for (double** grid : rows) {
    if (grid != nullptr) free_matrix(grid, 1, nrows, 1, ncols);
  }
}

int run_thread_count(const optional_settings& settings) {
  return std::min(settings.thread_count > 0 ? settings.thread_count : default_thread_count(), max_thread_count);
}

void share_embedding(field_plan& plan) {
  if (plan.embedding == nullptr && is_embedding(plan)) {
    plan.embedding = plan_embedded_grid(embedding_request_of(plan, plan.settings.seed));
  }
}

namespace {

synthesis_options options_of(const field_plan& plan, int32_t seed) {
  const optional_settings& settings = plan.settings;
  synthesis_options options;
  options.kernel = plan.kernel->kernel;
  options.separable = plan.separable;
  if (settings.method_name == "separable") options.certified = certified_choice::separable;
  if (settings.method_name == "nufft") options.certified = certified_choice::nufft;
  options.narrow = plan.kernel->narrow;
  options.transform = cell_transform{plan.p.stand_dev, plan.p.average, settings.cm_log};
  options.model = plan.model;
  options.nugget_seed = seed;
  options.nugget_row = plan.kernel->normal_row;
  options.thread_count = run_thread_count(settings);
  synthesis_choice synthesis;
  read_synthesis_choice(settings, synthesis);  // refused before any file where unusable
  options.mode_count = synthesis.mode_count;
  return options;
}

// The grid of seed, unconditioned; where the plan has data, what the
// conditioning reads of it kept: its modes, or its values at the data.
double** synthesize(const field_plan& plan, int32_t seed, field_modes& modes, std::vector<double>& at_data) {
  const run_parameters& p = plan.p;
  int32_t generator_seed = seed;
  generator_state generator{};
  uniform_deviate(generator, generator_seed);  // initialises the generator; the value is not used
  clear_cached_normal(generator);
  synthesis_options options = options_of(plan, seed);
  if (plan.conditioned) options.modes = &modes;
  if (p.nrows > 0) {
    note_rows_started();
    if (run_caller().rows_starting) run_caller().rows_starting();
  }
  if (is_embedding(plan)) {
    embedding_report report;
    double** grid = embedded_grid(embedding_request_of(plan, seed), plan.conditioned ? &at_data : nullptr, report,
                                  plan.embedding.get());
    // An ensemble's realizations share the embedding: its warning once.
    if (report.negative_share > 0.0) print_run_error_once(embedding_warning(report));
    return grid;
  }
  return generate_field(nullptr, 1.0 / p.corr_length_x, 1.0 / p.corr_length_y, p.ncols, p.nrows, generator,
                        generator_seed, options);
}

}  // namespace

void make_fields(const field_plan& plan, const std::vector<int32_t>& seeds, bool show_seed, owned_grids& grids,
                 int& thread_count, cell_transform& written_as) {
  const run_parameters& p = plan.p;
  if (show_seed) print_run_error(run_text("seed: init_value=%ld\n", -static_cast<long>(seeds.front())));
  const bool embedding = is_embedding(plan);
  std::vector<field_modes> modes(seeds.size());
  std::vector<std::vector<double>> at_data(seeds.size());
  grids.rows.reserve(seeds.size());
  for (std::size_t k = 0; k < seeds.size(); ++k) grids.rows.push_back(synthesize(plan, seeds[k], modes[k], at_data[k]));
  const synthesis_options options = options_of(plan, seeds.front());
  // A conditioned grid holds the final values in the kriged quantity.
  written_as = options.transform;
  if (plan.conditioned) {
    std::vector<field_to_condition> fields;
    for (std::size_t k = 0; k < seeds.size(); ++k) {
      fields.push_back({grids.rows[k], embedding ? nullptr : &modes[k], embedding ? &at_data[k] : nullptr, seeds[k]});
    }
    condition_fields(fields, place_of(p), options.transform, plan.data, options.thread_count);
    written_as = cell_transform{1.0, 0.0, plan.settings.cm_log};
  }
  thread_count = options.thread_count;
}

double** make_field(const field_plan& plan, int32_t seed, bool show_seed, int& thread_count,
                    cell_transform& written_as) {
  owned_grids grids(plan.p.nrows, plan.p.ncols);
  make_fields(plan, {seed}, show_seed, grids, thread_count, written_as);
  return std::exchange(grids.rows.front(), nullptr);
}

int draw_cells(const field_plan& plan, int32_t seed, bool show_seed, run_result& result) {
  const run_parameters& p = plan.p;
  result.ncols = p.ncols;
  result.nrows = p.nrows;
  result.init_value = -static_cast<int64_t>(seed);
  int thread_count = 0;
  cell_transform written_as{};
  const owned_grid grid{make_field(plan, seed, show_seed, thread_count, written_as), p.nrows, p.ncols};
  keep_cells(grid.rows, p, written_as, thread_count, result);
  warn_of_non_finite_cells(grid.rows, p.nrows, p.ncols, thread_count);  // keep_cells left the final values there
  return 0;
}

void warn_of_non_finite_cells(const double* const* rows, int32_t nrows, int32_t ncols, int thread_count) {
  // The rows are shared among the threads, as every other pass over the grid.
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
  print_run_error(run_text("warning: %lld of %lld cells are not finite numbers, written as inf or nan\n",
                           static_cast<long long>(count), static_cast<long long>(nrows) * ncols));
}
