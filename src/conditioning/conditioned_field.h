// Conditioning a drawn field on measured values: written value =
// unconditional value + kriging of (datum - unconditional value at the
// datum's own location) over the data, in the kriged quantity (the value,
// or its base-10 logarithm with cm_log=1), with the model's exact
// correlation (point_correlation.h) and the field's standard deviation.
//
// The unconditional value of a cell, and of a datum, is taken as its
// written 8-digit text reads back: that text is the same whatever the
// method, kernel or thread count (each proves it against the direct sum),
// while the double behind it is not; so the conditioned file is one file
// too. A datum at a cell centre (within rounding: plan_conditioning)
// gives that cell its own value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conditioning/correction_grid.h"
#include "conditioning/kriging.h"
#include "conditioning/measured_point.h"
#include "field/modes/field_modes.h"
#include "digits/cell_rows.h"

// Where the grid lies: the centre of cell (row r, column c) is at
// (xll + (c - 0.5) cs, yll + (nrows - r + 0.5) cs), row 1 the northern one.
struct grid_place {
  double xll;
  double yll;
  double cs;
  int32_t ncols;
  int32_t nrows;
};

// The data fitted to the field's model, ready before any work: the points in
// cells, the factored kriging system and the data in the kriged quantity.
struct conditioning_plan {
  kriging_system system;
  far_kernel kernel;  // made beside the data's reading (start_far_kernel); else when needed
  std::vector<double> data;  // the kriged quantity of each datum (log10 with cm_log=1)
  std::vector<double> column;  // c - 1 of each datum, fractional, eastward
  std::vector<double> row;     // r - 1 of each datum, fractional, southward
  double nugget_share = 0.0;   // the model's nugget, and the seed of its normals
  int32_t nugget_seed = 0;
};

// Below this many correlations (data x cells) every cell sums its data
// one by one; above, the transform of correction_grid.h does the sums.
inline constexpr double transform_least_work = 4e7;

// The most data a plan takes: the system's n^2 doubles (800 MB) and its
// factorization (some 20 s) at this many.
inline constexpr std::size_t most_measured_values = 10000;

// Fits the data to the model (mode_count N decides the original field's
// unit of length). False with the refusal's reason (one line, no newline)
// where the system is not numerically positive definite (naming the pair),
// or there are too many data. A datum within rounding of a cell's centre
// (some 1e-9 of a cell; more at large coordinates) is placed at it exactly.
bool plan_conditioning(const std::vector<measured_point>& values, const grid_place& place,
                       const covariance_model& model, int32_t mode_count, kriging_kind kind, int32_t cm_log,
                       conditioning_plan& plan, std::string& reason);

// Whether every kriged estimate of the data, average + stand_dev (m +
// sum_i alpha_i C), stays within the range of double precision: its bound
// |average| + |stand_dev| (|m| + sum_i |alpha_i|) is finite (|C| <= 1). If
// not, far is the datum farthest from average in standard deviations.
bool kriging_stays_finite(const conditioning_plan& plan, double average, double stand_dev, std::size_t& far);

// The far kernel for the grid and model, on a thread of its own, while the
// caller reads the data and plans: the kernel does not depend on them.
// finish_far_kernel waits for it (before any other FFTW work starts) and
// puts it in the plan. Where no thread can be had it is made when needed.
struct far_kernel_job {
  far_kernel kernel;
  std::thread worker;
};
std::unique_ptr<far_kernel_job> start_far_kernel(const grid_place& place, const covariance_model& model,
                                                 int32_t mode_count);
void finish_far_kernel(std::unique_ptr<far_kernel_job> job, conditioning_plan& plan);

// Conditions grid[1..nrows][1..ncols], which holds the field before the
// transform, and leaves in it the final values in the kriged quantity: the
// caller writes them with cell_transform{1, 0, cm_log}. threads share the
// rows; every cell's sum runs over the data in their order.
void condition_field(double** grid, const grid_place& place, const field_modes& modes,
                     const cell_transform& transform, const conditioning_plan& plan, int thread_count);

// The same for a field known at the cell centres only: at_data holds the
// field's value (before the transform) taken for each datum, in order.
void condition_field(double** grid, const grid_place& place, const std::vector<double>& at_data,
                     const cell_transform& transform, const conditioning_plan& plan, int thread_count);

// Several fields of one plan conditioned at once (an ensemble's
// realizations): each grid exactly, bit for bit, as condition_field leaves
// it alone, for less than the time of as many calls: the correlations of
// the corrections' near part, which depend on the data's places alone, are
// made once for all. The transform's corrections keep each field's far part
// until its rows are done, ncols x nrows doubles for each field but one
// (correction_by_transform). A field is known by its modes or at the data
// (at_data as for condition_field), one of the two.
struct field_to_condition {
  double** grid = nullptr;
  const field_modes* modes = nullptr;
  const std::vector<double>* at_data = nullptr;
  // The seed the field's nugget was drawn with (the nugget at a datum is
  // its cell's normal, or one of its own, of that seed).
  int32_t nugget_seed = 0;
};
void condition_fields(const std::vector<field_to_condition>& fields, const grid_place& place,
                      const cell_transform& transform, const conditioning_plan& plan, int thread_count);

// The kriging estimate of the data (the conditional mean) in the kriged
// quantity, and the kriging standard deviation, into grid[1..nrows][1..ncols].
void kriged_mean(double** grid, const grid_place& place, const cell_transform& transform,
                 const conditioning_plan& plan, int thread_count);
void kriged_standard_deviation(double** grid, const grid_place& place, const cell_transform& transform,
                               const conditioning_plan& plan, int thread_count);
