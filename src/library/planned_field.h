// What a plan of fields holds, and the field drawn from it: the library's
// faces (one run, an ensemble, a plan kept by the caller) all draw here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cli/optional_words.h"
#include "cli/run_parameters.h"
#include "conditioning/conditioned_field.h"
#include "embedding/embedded_field.h"
#include "field/kernel_dispatch.h"
#include "field/modes/covariance_model.h"
#include "library/field_plan.h"

struct field_plan {
  run_parameters p;
  optional_settings settings;  // settings.seed: the words' seed, or the clock's
  const kernel_variant* kernel = nullptr;
  const separable_kernels* separable = nullptr;  // null: the direct sums
  covariance_model model;
  conditioning_plan data;
  bool conditioned = false;
  // synthesis=embedding: the torus's spectrum, once shared (share_embedding);
  // null, each field makes its own.
  std::shared_ptr<const embedded_grid_setup> embedding;
};

// The threads the words ask for: threads=, else one per core.
int run_thread_count(const optional_settings& settings);

// Makes the embedding's spectrum of a plan of synthesis=embedding once, for
// its fields to share (nothing for the spectral synthesis). Throws
// grid_matrix_failure where the torus cannot be had.
void share_embedding(field_plan& plan);

// The field of seed (as settings.seed holds it: init_value=n gives -|n|),
// conditioned where there are data: the cells before their final transform,
// written_as, in a new grid matrix (free_matrix). Shows the seed where
// show_seed asks (the clock chose it).
double** make_field(const field_plan& plan, int32_t seed, bool show_seed, int& thread_count, cell_transform& written_as);

// The grid matrices of a batch of fields, released however the run ends
// (an element taken out is left null).
struct owned_grids {
  std::vector<double**> rows;
  int32_t nrows;
  int32_t ncols;
  owned_grids(int32_t row_count, int32_t column_count) : nrows(row_count), ncols(column_count) {}
  owned_grids(const owned_grids&) = delete;
  owned_grids& operator=(const owned_grids&) = delete;
  ~owned_grids();
};

// The fields of seeds at once into grids, in order, conditioned together
// where there are data (the conditioning's near part made once for all):
// each grid exactly the make_field of its seed. Shows the first seed where
// show_seed asks.
void make_fields(const field_plan& plan, const std::vector<int32_t>& seeds, bool show_seed, owned_grids& grids,
                 int& thread_count, cell_transform& written_as);

// The field of seed into result.cells, its cells' final transform done.
int draw_cells(const field_plan& plan, int32_t seed, bool show_seed, run_result& result);

// A run whose cells came out not finite (10^v beyond the double range with
// cm_log=1, lengths so short that the modes' phases overflow) writes them
// as inf or nan, as it always has, and says how many on standard error.
void warn_of_non_finite_cells(const double* const* rows, int32_t nrows, int32_t ncols, int thread_count);

// The grid matrix of a run, released however the run ends.
struct owned_grid {
  double** rows;
  int32_t nrows;
  int32_t ncols;
  owned_grid(double** grid, int32_t row_count, int32_t column_count)
      : rows(grid), nrows(row_count), ncols(column_count) {}
  owned_grid(const owned_grid&) = delete;
  owned_grid& operator=(const owned_grid&) = delete;
  ~owned_grid();
};
