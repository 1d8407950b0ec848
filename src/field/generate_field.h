// Spectral synthesis of a correlated Gaussian field:
//
//   value(r, c) = F * sum_{l=1..N} cos((sin(theta_l) * (a * x_c) + cos(theta_l) * (b * y_r)) * k_l + phi_l)
//
// with N = max(ncols, nrows, 500) modes, F = sqrt(2 / N), directions theta_l
// and phases phi_l uniform over [0, 6.28318530718), wave numbers k_l standard
// normal, and the dimensionless coordinates x_c = (c - 1) / (N - 1),
// y_r = (r - 1) / (N - 1). a and b are the reciprocal correlation lengths, so
// correlation lengths are measured in units of N - 1 cell widths.
//
// Over the random modes each cell has mean 0 and variance 1.
//
// That is the original field, the "classic" model at angle 0 in the original
// units. Any other covariance model (covariance_model.h) feeds its modes to
// the same sums as sin(theta_l) := px_l, cos(theta_l) := -py_l, k_l := 1,
// a = b = 1, with the coordinates in cells: x_c = c - 1, y_r = r - 1
// (southward, hence -py). fl(q * 1) = q, so the direct sum forms
// fl(fl(px X) + fl(-py Y)) + phi and the separable factors fl(px X) and
// fl(-py Y + phi); the error bound (separable_error_bound.h) holds for any
// doubles st, ct, k, a and b, so it covers these arguments term by term,
// with Ks = sum |px|, Kc = sum |py|.
#pragma once

#include <cstdint>

#include "field/modes/covariance_model.h"
#include "field/modes/field_modes.h"

#include "field/direct/narrow_kernel.h"
#include "field/nufft/nufft_synthesis.h"
#include "field/direct/row_kernel.h"
#include "field/separable/separable_kernel.h"
#include "field/separable/separable_synthesis.h"
#include "digits/cell_rows.h"
#include "random/deviates.h"
#include "random/normal_row.h"

enum class certified_choice { fastest, separable, nufft };

struct synthesis_options {
  int thread_count = 1;                 // rows are shared among this many threads
  row_kernel kernel = sum_row_scalar;   // any variant; the reference by default
  // The certified separable product of the same instruction set as kernel,
  // or null for the direct sum. Either way every cell's written text is the
  // direct sum's.
  const separable_kernels* separable = nullptr;
  // Which certified synthesis computes the cells where separable is set:
  // the one the cost model expects to be faster (nufft_cost_ratio), or the
  // one named. The NUFFT needs a grid of 64 columns or more; elsewhere the
  // separable product stands in for it. Every choice writes the same file.
  certified_choice certified = certified_choice::fastest;
  // The direct sum with rows in the lanes for grids of a few columns, of
  // the same instruction set as kernel, or null. It gives the same bits.
  const narrow_kernel* narrow = nullptr;
  // What the writer makes of each value: the product is certified against it.
  cell_transform transform{1.0, 0.0, 0};
  // The covariance model; the original field by default. With another
  // model scale_x and scale_y are not used (the model has the lengths).
  covariance_model model{};
  // The run's seed (after init_value's mapping), which keys the nugget's
  // normals (random/cell_normal.h); used only where the model has a nugget.
  int32_t nugget_seed = 0;
  // The nugget's normals of a row, of any variant (they all give the same bits).
  normal_row_kernel nugget_row = normal_row_scalar;
  double bound_scale = 1.0;                // tests and benchmarks only
  double product_bound_scale = 1.0;        // tests and benchmarks only: the second tier's
  double argument_bound_scale = 1.0;       // tests and benchmarks only: the direct arguments' (NUFFT)
  int32_t nufft_groups = 0;                // tests and benchmarks only: G, 0 for the cost model's
  certification_counts* counts = nullptr;  // tests and benchmarks only
  // Where set, receives the drawn modes (field_modes.h), for the field's
  // value at points between the cell centres.
  field_modes* modes = nullptr;
  // The number of modes; 0 for N = max(ncols, nrows, 500). The coordinates
  // (and so the original field's unit of length, N - 1 cell widths) keep
  // that N whatever the number of modes; F = sqrt(2 / modes).
  int32_t mode_count = 0;
};

// Fills rows 1..nrows, columns 1..ncols of grid (obtained from `matrix` when
// null) and returns it; the caller releases it with `free_matrix`. The
// generator must already be initialised, with no normal deviate cached: all
// N modes are drawn from it here, before any cell. Prints "." per row and
// "\n" after the last.
double** generate_field(double** grid, double scale_x, double scale_y, int32_t ncols, int32_t nrows,
                        generator_state& generator, int32_t& seed, const synthesis_options& options = {});
