#include "field/generate_field.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "progress/progress_dots.h"
#include "field/modes/argument_range.h"
#include "field/modes/cell_nugget.h"
#include "field/grid_matrix.h"
#include "field/modes/spherical_radius.h"
#include "random/normal_row.h"
#include "threads/worker_threads.h"
#include "random/deviates.h"

namespace {

// Items of the narrow kernel hold at most this many rows (whole lane
// groups); the row coordinates are padded to a multiple of it.
constexpr int32_t max_rows_per_narrow_item = 256;
// The narrow kernel, like the separable product, needs every cosine
// argument below the vector cosine's last reduction threshold.
constexpr double narrow_argument_limit = 1e14;
// Up to this many columns the narrow kernel (one cosine per cell and mode)
// is faster than the separable product, whose factor tables cost a sine
// and a cosine per row and mode.
constexpr int32_t narrow_beats_product_columns = 3;

// The twelve-digit value, not 2*pi to full precision: it fixes every angle.
constexpr double full_turn = 6.28318530718;

struct work_tables {
  std::vector<double> x_coord;  // entry i: (i - 1) / (N - 1); entry 0 unused
  std::vector<double> y_coord;
  std::vector<double> wave_number;
  std::vector<double> angle;
  std::vector<double> phase;
  std::vector<double> sin_angle;  // made once per mode, not once per term
  std::vector<double> cos_angle;
};

// span is N of the coordinates, max(ncols, nrows, 500), whatever the number
// of modes: the original field's unit of length is N - 1 cell widths.
void fill_coordinates(std::vector<double>& coord, int32_t span, bool original) {
  // One correctly rounded division per entry: a running sum or a product
  // with 1 / (N - 1) would change the last bits. The other models count
  // whole cells, exactly.
  for (int32_t i = 1; i <= span; ++i) {
    coord[i] = original ? static_cast<double>(i - 1) / static_cast<double>(span - 1) : static_cast<double>(i - 1);
  }
}

// The three draws of a mode, in this order: the normal draw consumes uniform
// draws of the same generator, so the order decides every mode.
void draw_modes(work_tables& t, int32_t n, generator_state& generator, int32_t& seed) {
  for (int32_t l = 1; l <= n; ++l) {
    t.angle[l] = uniform_deviate(generator, seed) * full_turn;
    t.phase[l] = uniform_deviate(generator, seed) * full_turn;
    t.wave_number[l] = normal_deviate(generator, seed);
  }
  for (int32_t l = 1; l <= n; ++l) {
    t.sin_angle[l] = std::sin(t.angle[l]);
    t.cos_angle[l] = std::cos(t.angle[l]);
  }
}

// The modes of any other covariance model (covariance_model.h): the same
// direction and phase draws, then the model's radius; each mode's pair goes
// to the sums as sin_angle := px, cos_angle := -py (the row coordinate grows
// southward), wave_number := 1.
//
// A nested model first draws each mode's structure (covariance_model.h);
// the structure's frame turns and scales its radius. The frame's lengths
// are in cells of the coordinates' N (span), whatever the number of modes.
void draw_model_modes(work_tables& t, int32_t n, int32_t span, generator_state& generator, int32_t& seed,
                      const covariance_model& model) {
  const std::vector<model_structure> structures = modelled_structures(model);
  const std::vector<double> thresholds = structure_thresholds(model);
  const model_frame frame = make_model_frame(model, span);
  std::vector<model_frame> frames;
  for (const model_structure& s : structures) frames.push_back(scaled_frame(frame, s.scale));
  std::vector<uint32_t> structure_of(static_cast<std::size_t>(n) + 1, 0);
  for (int32_t l = 1; l <= n; ++l) {
    t.angle[l] = uniform_deviate(generator, seed) * full_turn;
    t.phase[l] = uniform_deviate(generator, seed) * full_turn;
    std::size_t j = 0;
    if (structures.size() > 1) {
      const double us = uniform_deviate(generator, seed);
      while (j + 1 < structures.size() && !(us < thresholds[j])) ++j;
    }
    structure_of[l] = static_cast<uint32_t>(j);
    const covariance_law law = structures[j].law;
    if (law == covariance_law::classic) {
      t.wave_number[l] = normal_deviate(generator, seed);
    } else if (law == covariance_law::spherical) {
      const double radius_draw = 1.0 - uniform_deviate(generator, seed);
      const double polar_draw = 1.0 - uniform_deviate(generator, seed);
      t.wave_number[l] = spherical_radius(radius_draw, polar_draw);
    } else {
      t.wave_number[l] = mode_radius(law, model.nu, 1.0 - uniform_deviate(generator, seed));
    }
  }
  for (int32_t l = 1; l <= n; ++l) {
    const coefficient_pair pair = mode_coefficients(frames[structure_of[l]], t.wave_number[l],
                                                    std::sin(t.angle[l]), std::cos(t.angle[l]));
    t.sin_angle[l] = pair.px;
    t.cos_angle[l] = -pair.py;
    t.wave_number[l] = 1.0;
  }
}

struct row_job {
  const work_tables* tables;
  double** grid;
  double scale_y;
  int32_t ncols;
  int32_t nrows;
  int32_t mode_count;
  double amplitude;
  row_kernel kernel;
  const std::vector<double>* x_scaled;  // a * x_c for c = 1..ncols, at index c - 1
  nugget_blend nugget;
  // A grid of fewer rows than threads has each row cut into pieces of whole
  // row_kernel_padding blocks: the kernel forms the same vectors of cells
  // from a piece as from the whole row, so every thread has work and no
  // cell changes.
  int32_t pieces = 1;
  int32_t piece_cells = 0;
  std::unique_ptr<std::atomic<int32_t>[]> pieces_left{};  // per row, when pieces > 1
  std::atomic<int64_t> next_item{0};
};

// One thread's own tables, O(N) doubles, obtained before any thread starts.
struct row_scratch {
  std::vector<double> row_term;
  std::vector<double> sums;
};

// Takes rows until none are left. Each row's cells depend only on the row,
// the column and the modes, so the result is the same whichever thread
// computes which row.
void compute_rows(row_job& job, row_scratch& scratch) {
  const work_tables& t = *job.tables;
  const int32_t n = job.mode_count;
  const double* x_scaled = job.x_scaled->data();
  double* row_term = scratch.row_term.data();
  double* sums = scratch.sums.data();
  const mode_terms modes{t.sin_angle.data() + 1, t.wave_number.data() + 1, t.phase.data() + 1, n};

  const int64_t items = static_cast<int64_t>(std::max(job.nrows, 0)) * job.pieces;
  for (int64_t item = job.next_item++; item < items; item = job.next_item++) {
    const int32_t r = static_cast<int32_t>(item / job.pieces) + 1;
    if (job.ncols > 0) {
      const int32_t first = static_cast<int32_t>(item % job.pieces) * job.piece_cells;
      const int32_t count = std::min(job.piece_cells, job.ncols - first);
      const double y = t.y_coord[r] * job.scale_y;
      for (int32_t l = 1; l <= n; ++l) row_term[l - 1] = t.cos_angle[l] * y;
      job.kernel(modes, row_term, x_scaled + first, count, sums + first);
      double* row = job.grid[r];
      for (int32_t c = first + 1; c <= first + count; ++c) row[c] = blended(job.nugget, sums[c - 1] * job.amplitude, row[c]);
    }
    if (job.pieces == 1 || --job.pieces_left[r - 1] == 0) print_progress_dots(1);
  }
}

void run_rows(row_job& job, std::vector<row_scratch>& scratch) {
  run_on_worker_threads(scratch.size(), [&job, &scratch](std::size_t i) { compute_rows(job, scratch[i]); });
}

// The direct sum with rows in the vector lanes (narrow_kernel.h): rows are
// taken in items of whole lane groups, each row's cells written as the
// row kernel's path would write them.
struct narrow_job {
  const work_tables* tables;
  double** grid;
  const double* x_scaled;
  const double* y_scaled;  // padded by repeating the last row to whole items
  int32_t ncols;
  int32_t nrows;
  int32_t mode_count;
  double amplitude;
  const narrow_kernel* kernel;
  int32_t rows_per_item;
  nugget_blend nugget;
  std::atomic<int32_t> next_item{0};
};

void compute_narrow_rows(narrow_job& job, std::vector<double>& sums) {
  const work_tables& t = *job.tables;
  const mode_terms modes{t.sin_angle.data() + 1, t.wave_number.data() + 1, t.phase.data() + 1, job.mode_count};
  const int32_t items = (job.nrows + job.rows_per_item - 1) / job.rows_per_item;
  for (int32_t item = job.next_item++; item < items; item = job.next_item++) {
    const int32_t first = item * job.rows_per_item;
    const int32_t count = std::min(job.rows_per_item, job.nrows - first);
    const int32_t lanes_rows = (count + narrow_kernel_rows - 1) / narrow_kernel_rows * narrow_kernel_rows;
    job.kernel->sum(modes, t.cos_angle.data() + 1, job.x_scaled, job.ncols, job.y_scaled + first, lanes_rows,
                    sums.data());
    for (int32_t r = 0; r < count; ++r) {
      double* row = job.grid[first + r + 1];
      for (int32_t c = 0; c < job.ncols; ++c) {
        row[c + 1] = blended(job.nugget, sums[static_cast<std::size_t>(c) * lanes_rows + r] * job.amplitude, row[c + 1]);
      }
    }
    print_progress_dots(count);
  }
}

bool synthesize_narrow(double** grid, const work_tables& t, const std::vector<double>& x_scaled,
                       const std::vector<double>& y_scaled, int32_t ncols, int32_t nrows, int32_t n,
                       double amplitude, const narrow_kernel& kernel, int thread_count, const nugget_blend& nugget) {
  // Some eight items a thread, so a thread held up elsewhere delays the end
  // little; whole lane groups, and no more rows than the padding holds.
  const int32_t threads = std::max(1, thread_count);
  int32_t rows_per_item = (nrows + 8 * threads - 1) / (8 * threads);
  rows_per_item = (rows_per_item + narrow_kernel_rows - 1) / narrow_kernel_rows * narrow_kernel_rows;
  rows_per_item = std::clamp(rows_per_item, narrow_kernel_rows, max_rows_per_narrow_item);
  narrow_job job{&t, grid, x_scaled.data(), y_scaled.data(), ncols, nrows, n, amplitude, &kernel, rows_per_item, nugget};
  const int32_t items = (nrows + rows_per_item - 1) / rows_per_item;
  std::vector<std::vector<double>> sums;
  try {
    sums.resize(static_cast<std::size_t>(std::clamp(threads, 1, items)));
    for (std::vector<double>& s : sums) s.resize(static_cast<std::size_t>(ncols) * rows_per_item);
  } catch (const std::bad_alloc&) {
    return false;  // the row kernel, whose memory is already held, gives the same cells
  }
  run_on_worker_threads(sums.size(), [&job, &sums](std::size_t i) { compute_narrow_rows(job, sums[i]); });
  return true;
}

// The separable product where it can be certified for this grid; false
// leaves every cell to the direct sum.
bool synthesize_certified(double** grid, const work_tables& t, const std::vector<double>& x_scaled,
                          const std::vector<double>& y_scaled, double scale_x, double scale_y, int32_t ncols,
                          int32_t nrows, int32_t n, int32_t span, double amplitude,
                          const synthesis_options& options, const nugget_blend& nugget) {
  const separable_problem problem{grid,
                                  ncols,
                                  nrows,
                                  n,
                                  amplitude,
                                  x_scaled.data(),
                                  y_scaled.data(),
                                  t.sin_angle.data() + 1,
                                  t.cos_angle.data() + 1,
                                  t.wave_number.data() + 1,
                                  t.phase.data() + 1,
                                  options.transform,
                                  options.bound_scale,
                                  options.product_bound_scale,
                                  options.argument_bound_scale,
                                  options.counts,
                                  nugget};
  const bool product = separable_applies(problem, scale_x, scale_y);
  const bool transform = nufft_applies(problem, scale_x, scale_y);
  if (!product && !transform) return false;
  // X_c = fl(fl((c - 1) / (N - 1)) * a) for the original field, c - 1
  // exactly for the other models (scale_x is 1 there).
  const column_step step = is_original_field(options.model) ? column_step{scale_x, static_cast<double>(span - 1)}
                                                             : column_step{1.0, 1.0};
  // Where the product cannot run (a single row) the default leaves the
  // grid to the direct sum, which is cheaper there; a named NUFFT runs.
  const bool nufft = transform && options.certified != certified_choice::separable &&
                     (options.certified == certified_choice::nufft ||
                      (product && nufft_cost_ratio(problem, step, options.thread_count) < 1.0));
  // Each method that cannot have its memory gives way, before it computes
  // anything, to one that needs less: the same cells in the end.
  if (nufft && synthesize_nufft(problem, step, *options.separable, options.thread_count, options.nufft_groups)) {
    return true;
  }
  return product && synthesize_separable(problem, *options.separable, options.thread_count);
}

// Every cell's nugget term b = fl(noise * Z(r, c)) into its grid entry, rows
// shared among the threads (each value depends on its cell alone).
void fill_nugget_terms(double** grid, int32_t ncols, int32_t nrows, double noise, int32_t seed, int thread_count,
                       normal_row_kernel normal_row) {
  std::atomic<int32_t> next_row{1};
  run_on_worker_threads(static_cast<std::size_t>(std::clamp(thread_count, 1, nrows)), [&](std::size_t) {
    for (int32_t r = next_row++; r <= nrows; r = next_row++) normal_row(seed, r, 1, ncols, noise, grid[r] + 1);
  });
}

}  // namespace

double** generate_field(double** grid, double scale_x, double scale_y, int32_t ncols, int32_t nrows,
                        generator_state& generator, int32_t& seed, const synthesis_options& options) {
  const bool original = is_original_field(options.model);
  if (!original) {
    scale_x = 1.0;
    scale_y = 1.0;
  }
  // Without cells nothing can show the modes (nothing after the synthesis
  // reads the generator), so neither they nor their tables of N values are
  // made; only the progress is shown. Without rows no row of ncols values
  // is needed either: the matrix of row 0 alone that matrix(1, nrows, 1, 0)
  // makes is the one block free_matrix(grid, 1, nrows, 1, ncols) releases,
  // as a plan without rows after row 0 always holds row 0 alone.
  if (ncols < 1 || nrows < 1) {
    if (grid == nullptr) grid = matrix(1, nrows, 1, nrows < 1 ? 0 : ncols);
    for (int32_t r = 1; r <= nrows; ++r) print_progress_dots(1);
    end_progress_line();
    return grid;
  }
  if (grid == nullptr) grid = matrix(1, nrows, 1, ncols);

  nugget_blend nugget;
  if (options.model.nugget_share > 0.0) {
    nugget.present = true;
    nugget.keep = std::sqrt(1.0 - options.model.nugget_share);
    fill_nugget_terms(grid, ncols, nrows, std::sqrt(options.model.nugget_share), options.nugget_seed,
                      options.thread_count, options.nugget_row);
    // White noise alone: no mode to draw, every value its b (fl(v * 0) is
    // a zero, and adding b gives b).
    if (modelled_structures(options.model).empty()) {
      print_progress_dots(nrows);
      end_progress_line();
      return grid;
    }
  }

  int32_t span = nrows;
  if (ncols > span) span = ncols;
  if (span < 500) span = 500;
  const int32_t n = options.mode_count > 0 ? options.mode_count : span;
  const double amplitude = std::sqrt(2.0 / static_cast<double>(n));

  // Vector kernels compute whole blocks; the padding cells sit at x = 0.
  const std::size_t cells = static_cast<std::size_t>(std::max(ncols, 0));
  const std::size_t padded_cells = (cells + row_kernel_padding - 1) / row_kernel_padding * row_kernel_padding;
  int32_t pieces = 1;
  int32_t piece_cells = static_cast<int32_t>(padded_cells);
  if (ncols > 0 && nrows >= 1 && nrows < options.thread_count) {
    const int32_t blocks = static_cast<int32_t>(padded_cells / row_kernel_padding);
    pieces = std::min(blocks, (4 * options.thread_count + nrows - 1) / nrows);
    piece_cells = (blocks + pieces - 1) / pieces * row_kernel_padding;
    pieces = (ncols + piece_cells - 1) / piece_cells;
  }
  const int thread_count = std::clamp(options.thread_count, 1, std::max(1, nrows * pieces));
  work_tables tables;
  std::vector<double> x_scaled;
  std::vector<double> y_scaled;
  std::vector<row_scratch> scratch;
  try {
    for (std::vector<double>* v : {&tables.x_coord, &tables.y_coord}) {
      v->assign(static_cast<std::size_t>(span) + 1, 0.0);
    }
    for (std::vector<double>* v :
         {&tables.wave_number, &tables.angle, &tables.phase, &tables.sin_angle, &tables.cos_angle}) {
      v->assign(static_cast<std::size_t>(n) + 1, 0.0);
    }
    x_scaled.assign(padded_cells, 0.0);
    y_scaled.resize((static_cast<std::size_t>(nrows) + max_rows_per_narrow_item - 1) / max_rows_per_narrow_item *
                    max_rows_per_narrow_item);
    scratch.resize(static_cast<std::size_t>(thread_count));
    for (row_scratch& s : scratch) {
      s.row_term.resize(static_cast<std::size_t>(n));
      s.sums.resize(padded_cells);
    }
  } catch (const std::bad_alloc&) {
    throw grid_matrix_failure{"memory allocation error in generate_field()\n"};
  }
  fill_coordinates(tables.x_coord, span, original);
  fill_coordinates(tables.y_coord, span, original);
  if (original) {
    draw_modes(tables, n, generator, seed);
  } else {
    draw_model_modes(tables, n, span, generator, seed, options.model);
  }
  for (int32_t c = 1; c <= ncols; ++c) x_scaled[c - 1] = tables.x_coord[c] * scale_x;
  if (options.modes != nullptr) {
    field_modes& m = *options.modes;
    m.sin_angle.assign(tables.sin_angle.begin() + 1, tables.sin_angle.end());
    m.cos_angle.assign(tables.cos_angle.begin() + 1, tables.cos_angle.end());
    m.wave_number.assign(tables.wave_number.begin() + 1, tables.wave_number.end());
    m.phase.assign(tables.phase.begin() + 1, tables.phase.end());
    m.amplitude = amplitude;
    m.span = static_cast<double>(span - 1);
    m.original = original;
    m.scale_x = scale_x;
    m.scale_y = scale_y;
  }

  // The same product the row kernel's caller forms per row. Repeating the
  // last row fills the narrow kernel's last lane group.
  for (int32_t r = 1; r <= nrows; ++r) y_scaled[r - 1] = tables.y_coord[r] * scale_y;
  std::fill(y_scaled.begin() + nrows, y_scaled.end(), y_scaled[nrows - 1]);

  const bool narrow =
      options.narrow != nullptr && ncols <= options.narrow->max_columns &&
      cosine_arguments_below(narrow_argument_limit, x_scaled.data(), ncols, y_scaled.data(), nrows,
                             tables.sin_angle.data() + 1, tables.cos_angle.data() + 1,
                             tables.wave_number.data() + 1, tables.phase.data() + 1, n);
  const bool narrow_first = narrow && ncols <= narrow_beats_product_columns;
  if (!narrow_first && options.separable != nullptr &&
      synthesize_certified(grid, tables, x_scaled, y_scaled, scale_x, scale_y, ncols, nrows, n, span, amplitude,
                           options, nugget)) {
    end_progress_line();
    return grid;
  }
  if (narrow && synthesize_narrow(grid, tables, x_scaled, y_scaled, ncols, nrows, n, amplitude, *options.narrow,
                                  options.thread_count, nugget)) {
    end_progress_line();
    return grid;
  }
  row_job job{&tables, grid, scale_y, ncols, nrows, n, amplitude, options.kernel, &x_scaled, nugget};
  job.pieces = pieces;
  job.piece_cells = piece_cells;
  if (pieces > 1) {
    job.pieces_left.reset(new std::atomic<int32_t>[static_cast<std::size_t>(nrows)]);
    for (int32_t r = 0; r < nrows; ++r) job.pieces_left[r] = pieces;
  }
  run_rows(job, scratch);
  end_progress_line();
  return grid;
}
