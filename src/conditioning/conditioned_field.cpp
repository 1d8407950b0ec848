#include "conditioning/conditioned_field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "conditioning/correction_grid.h"
#include "field/modes/cell_nugget.h"
#include "memory/address_space.h"
#include "progress/progress_dots.h"
#include "random/cell_normal.h"
#include "threads/worker_threads.h"
#include "digits/real_form.h"

namespace {

// The written value's number, in the kriged quantity.
double written_quantity(double field_value, const cell_transform& t) {
  double v = t.average + t.stand_dev * field_value;
  if (t.cm_log == 1) return std::log10(real_form_value(std::pow(10.0, v)));
  return real_form_value(v);
}

// The kriging point of a cell position: x eastward, y northward.
kriging_point point_of(double column, double row) { return {column, -row}; }

// The corrections of every set of weights at every cell, row by row,
// handed to sink: cell by cell for small work, else by the transform
// (correction_grid.h). The choice depends on the words alone; where the
// transform's memory cannot be had the run fails rather than write other
// digits.
void corrections(const conditioning_plan& plan, const std::vector<const kriging_weights*>& weights,
                 const grid_place& place, int thread_count, const batch_row_sink& sink) {
  const double work = static_cast<double>(plan.data.size()) * place.ncols * place.nrows;
  if (work < transform_least_work) {
    correction_cell_by_cell(plan.system, weights, place.ncols, place.nrows, thread_count, sink);
    return;
  }
  const far_kernel made = plan.kernel.state != nullptr
                              ? far_kernel{}
                              : make_far_kernel(plan.system.correlation, place.ncols, place.nrows, thread_count);
  const bool done = correction_by_transform(plan.system, weights, plan.kernel.state != nullptr ? plan.kernel : made,
                                            thread_count, sink);
  release_transform_memory();
  if (!done) throw std::bad_alloc();
}

void corrections(const conditioning_plan& plan, const kriging_weights& weights, const grid_place& place,
                 int thread_count, const correction_row_sink& sink) {
  corrections(plan, {&weights}, place, thread_count,
              [&sink](int, int32_t row, const double* correction) { sink(row, correction); });
}

// How far, in cell widths, a datum's column (or row) may lie from a whole
// number and still be at that cell's centre: 1e-9 of a cell, widened by
// what the arithmetic may lose. The datum's coordinate, xll (or yll) and
// cs are their texts rounded to doubles, and the subtraction, the division
// and the offset round again: each costs at most 2^-53 of one of the
// magnitudes |x| / cs, |xll| / cs, the column and the grid's rows, in cell
// widths. 2^-49 of their sum, 16 times that, takes a datum written with
// its centre's own coordinate text as at the centre at any scale: at xll
// 1e7 and cs 1e-3 the rounding is some 1e-6 of a cell, the tolerance 3.6e-5.
double centre_tolerance(double coordinate, double origin, double cs, double index, double count) {
  constexpr double rounding = 0x1p-49;
  return 1e-9 + rounding * ((std::fabs(coordinate) + std::fabs(origin)) / cs + std::fabs(index) + count);
}

// A datum within the tolerance of a cell's centre, in both directions, is
// at that centre: its column and row become the centre's whole numbers,
// which the kriging system, the nugget's normal, the unconditional value,
// the conditioned field and both kriged grids all take (cell_at).
void snap_to_centre(const measured_point& v, const grid_place& place, double& column, double& row) {
  const double c = std::round(column);
  const double r = std::round(row);
  if (!(c >= 0 && r >= 0 && c < place.ncols && r < place.nrows)) return;
  if (std::fabs(column - c) <= centre_tolerance(v.x, place.xll, place.cs, column, 1.0) &&
      std::fabs(row - r) <= centre_tolerance(v.y, place.yll, place.cs, row, place.nrows)) {
    column = c;
    row = r;
  }
}

std::string point_text(const measured_point& v) {
  char text[96];
  std::snprintf(text, sizeof text, "(%.9g, %.9g)", v.x, v.y);
  return text;
}

}  // namespace

bool plan_conditioning(const std::vector<measured_point>& values, const grid_place& place,
                       const covariance_model& model, int32_t mode_count, kriging_kind kind, int32_t cm_log,
                       conditioning_plan& plan, std::string& reason) {
  if (values.size() > most_measured_values) {
    reason = std::to_string(values.size()) + " data points, more than the " + std::to_string(most_measured_values) +
             " kriging takes";
    return false;
  }
  std::vector<kriging_point> points;
  for (const measured_point& v : values) {
    double column = (v.x - place.xll) / place.cs - 0.5;
    double row = static_cast<double>(place.nrows) - 0.5 - (v.y - place.yll) / place.cs;
    snap_to_centre(v, place, column, row);
    plan.column.push_back(column);
    plan.row.push_back(row);
    points.push_back(point_of(column, row));
    plan.data.push_back(cm_log == 1 ? std::log10(v.value) : v.value);
  }
  const point_correlation correlation = make_point_correlation(model, mode_count);
  kriging_failure failure;
  if (!factor_kriging_system(correlation, kind, std::move(points), plan.system, failure)) {
    char share[32];
    std::snprintf(share, sizeof share, "%.12g", failure.correlation);
    reason = "points " + std::to_string(failure.first + 1) + " " + point_text(values[failure.first]) + " and " +
             std::to_string(failure.second + 1) + " " + point_text(values[failure.second]) +
             " are too close for the model (correlation " + share +
             "): the kriging system is not numerically positive definite; remove or merge one of them, or use "
             "shorter correlation lengths or a rougher model";
    return false;
  }
  return true;
}

bool kriging_stays_finite(const conditioning_plan& plan, double average, double stand_dev, std::size_t& far) {
  const std::size_t n = plan.data.size();
  std::vector<double> standardized(n);
  for (std::size_t i = 0; i < n; ++i) standardized[i] = (plan.data[i] - average) / stand_dev;
  const kriging_weights weights = solve_kriging_weights(plan.system, standardized);
  double bound = std::fabs(weights.mean);
  for (const double a : weights.alpha) bound += std::fabs(a);
  bound = std::fabs(average) + std::fabs(stand_dev) * bound;
  if (bound <= std::numeric_limits<double>::max()) return true;
  far = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (!(std::fabs(standardized[i]) <= std::fabs(standardized[far]))) far = i;
  }
  return false;
}

std::unique_ptr<far_kernel_job> start_far_kernel(const grid_place& place, const covariance_model& model,
                                                 int32_t mode_count) {
  // Under a limit on the address space FFTW's room is made sure of before
  // it plans, which holds only while no other thread allocates: the kernel
  // is then made when needed, on the run's own thread.
  if (address_space_limited()) return nullptr;
  auto job = std::make_unique<far_kernel_job>();
  try {
    const point_correlation correlation = make_point_correlation(model, mode_count);
    job->worker = std::thread([job = job.get(), correlation, place, context = current_run_context()] {
      const run_context_scope working_for(context);
      // Short of memory, or stopped (its look for a stop throws): the
      // kernel is made when needed, if the run goes on.
      try {
        job->kernel = make_far_kernel(correlation, place.ncols, place.nrows, 1);
      } catch (...) {
        job->kernel = far_kernel{};
      }
    });
  } catch (const std::exception&) {
    return nullptr;  // no thread, or no memory for one: the kernel is made when needed
  }
  return job;
}

void finish_far_kernel(std::unique_ptr<far_kernel_job> job, conditioning_plan& plan) {
  if (job == nullptr) return;
  job->worker.join();
  plan.kernel = std::move(job->kernel);
}

// The cell whose centre a datum lies at (its place snapped to it by
// plan_conditioning), if any: row and column from 1, or 0.
std::pair<int32_t, int32_t> cell_at(const conditioning_plan& plan, std::size_t i, const grid_place& place) {
  const double c = plan.column[i];
  const double r = plan.row[i];
  if (c == std::floor(c) && r == std::floor(r) && c >= 0 && r >= 0 && c < place.ncols && r < place.nrows) {
    return {static_cast<int32_t>(r) + 1, static_cast<int32_t>(c) + 1};
  }
  return {0, 0};
}

namespace {

// The grids conditioned on their residuals (datum - unconditional value) /
// sd, all with one pass of the corrections.
void condition_on_residuals(const std::vector<double**>& grids, const std::vector<std::vector<double>>& residuals,
                            const grid_place& place, const cell_transform& transform, const conditioning_plan& plan,
                            int thread_count) {
  std::vector<kriging_weights> weights;
  std::vector<const kriging_weights*> each;
  for (const std::vector<double>& r : residuals) weights.push_back(solve_kriging_weights(plan.system, r));
  for (const kriging_weights& w : weights) each.push_back(&w);
  corrections(plan, each, place, thread_count, [&](int set, int32_t row, const double* correction) {
    double* cells = grids[set][row + 1];
    for (int32_t c = 1; c <= place.ncols; ++c) {
      cells[c] = written_quantity(cells[c], transform) + transform.stand_dev * correction[c - 1];
    }
  });
  // A datum at a cell's centre is that cell's value, whatever the rounding
  // of the sums that give it back.
  for (double** grid : grids) {
    for (std::size_t i = 0; i < plan.data.size(); ++i) {
      const auto [r, c] = cell_at(plan, i, place);
      if (r > 0) grid[r][c] = plan.data[i];
    }
  }
}

std::vector<double> residuals_of_modes(const field_modes& modes, int32_t nugget_seed, const grid_place& place,
                                       const cell_transform& transform, const conditioning_plan& plan,
                                       int thread_count) {
  const std::size_t n = plan.data.size();
  std::vector<double> residuals(n);
  // A mode sum each, over all the modes: shared among the threads.
  // With a nugget each datum has its own white noise, as a cell has: the
  // cell's at a cell centre, else a normal of the same generator drawn for
  // the datum alone (row 0, which no cell has, column i + 1).
  const nugget_blend nugget{plan.nugget_share > 0.0, std::sqrt(1.0 - plan.nugget_share)};
  const double noise = std::sqrt(plan.nugget_share);
  share_item_ranges(static_cast<int64_t>(n), 8, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      double value = field_value_at(modes, plan.column[i], plan.row[i]);
      if (nugget.present) {
        const auto [r, c] = cell_at(plan, static_cast<std::size_t>(i), place);
        const double z = r > 0 ? cell_normal(nugget_seed, r, c)
                               : cell_normal(nugget_seed, 0, static_cast<int32_t>(i) + 1);
        value = blended(nugget, value, noise * z);
      }
      const double unconditional = written_quantity(value, transform);
      residuals[i] = (plan.data[i] - unconditional) / transform.stand_dev;
    }
  });
  return residuals;
}

std::vector<double> residuals_at_data(const std::vector<double>& at_data, const cell_transform& transform,
                                      const conditioning_plan& plan) {
  std::vector<double> residuals(plan.data.size());
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    residuals[i] = (plan.data[i] - written_quantity(at_data[i], transform)) / transform.stand_dev;
  }
  return residuals;
}

}  // namespace

void condition_field(double** grid, const grid_place& place, const field_modes& modes,
                     const cell_transform& transform, const conditioning_plan& plan, int thread_count) {
  condition_on_residuals({grid}, {residuals_of_modes(modes, plan.nugget_seed, place, transform, plan, thread_count)},
                         place, transform, plan, thread_count);
}

void condition_field(double** grid, const grid_place& place, const std::vector<double>& at_data,
                     const cell_transform& transform, const conditioning_plan& plan, int thread_count) {
  condition_on_residuals({grid}, {residuals_at_data(at_data, transform, plan)}, place, transform, plan, thread_count);
}

void condition_fields(const std::vector<field_to_condition>& fields, const grid_place& place,
                      const cell_transform& transform, const conditioning_plan& plan, int thread_count) {
  std::vector<double**> grids;
  std::vector<std::vector<double>> residuals;
  for (const field_to_condition& f : fields) {
    if ((f.modes == nullptr) == (f.at_data == nullptr)) {
      throw std::invalid_argument("a field to condition is known by its modes or at the data, one of the two");
    }
    grids.push_back(f.grid);
    residuals.push_back(f.modes != nullptr
                            ? residuals_of_modes(*f.modes, f.nugget_seed, place, transform, plan, thread_count)
                            : residuals_at_data(*f.at_data, transform, plan));
  }
  condition_on_residuals(grids, residuals, place, transform, plan, thread_count);
}

void kriged_mean(double** grid, const grid_place& place, const cell_transform& transform,
                 const conditioning_plan& plan, int thread_count) {
  const std::size_t n = plan.data.size();
  std::vector<double> standardized(n);
  for (std::size_t i = 0; i < n; ++i) standardized[i] = (plan.data[i] - transform.average) / transform.stand_dev;
  const kriging_weights weights = solve_kriging_weights(plan.system, standardized);
  corrections(plan, weights, place, thread_count, [&](int32_t row, const double* estimate) {
    double* cells = grid[row + 1];
    for (int32_t c = 1; c <= place.ncols; ++c) cells[c] = transform.average + transform.stand_dev * estimate[c - 1];
  });
  // At a datum's centre the estimate is the datum, as in the conditioned
  // field: the standardizing and the solve would leave their rounding.
  for (std::size_t i = 0; i < n; ++i) {
    const auto [r, c] = cell_at(plan, i, place);
    if (r > 0) grid[r][c] = plan.data[i];
  }
}

void kriged_standard_deviation(double** grid, const grid_place& place, const cell_transform& transform,
                               const conditioning_plan& plan, int thread_count) {
  // A triangular solve per cell, n^2 / 2 operations each, for blocks of a
  // row's cells at once (the blocks depend on the grid alone).
  share_item_ranges(place.nrows, 8, thread_count, [&](int64_t begin, int64_t end) {
    std::vector<double> scratch;
    std::vector<kriging_point> at(kriging_variance_block);
    std::vector<double> variances(kriging_variance_block);
    for (int64_t r = begin + 1; r <= end; ++r) {
      for (int32_t c0 = 1; c0 <= place.ncols; c0 += static_cast<int32_t>(kriging_variance_block)) {
        const int32_t count = std::min<int32_t>(static_cast<int32_t>(kriging_variance_block), place.ncols - c0 + 1);
        for (int32_t k = 0; k < count; ++k) at[k] = point_of(c0 + k - 1, static_cast<double>(r - 1));
        kriging_variances(plan.system, at.data(), static_cast<std::size_t>(count), variances.data(), scratch);
        for (int32_t k = 0; k < count; ++k) grid[r][c0 + k] = std::fabs(transform.stand_dev) * std::sqrt(variances[k]);
        print_progress_dots(0);  // no rows of the field, but a stop asked for ends the run here
      }
    }
  });
  // At a datum the variance is 0; its rounding left alone would show as
  // some 1e-8 of the standard deviation, the square root of 1e-16.
  for (std::size_t i = 0; i < plan.data.size(); ++i) {
    const auto [r, c] = cell_at(plan, i, place);
    if (r > 0) grid[r][c] = 0.0;
  }
}
