// The kernels of the separable synthesis. With A = fl(k sin(theta) X) (mode
// and column) and B = fl(k cos(theta) Y + phi) (mode and row), each term
// cos(A + B) = cos A cos B - sin A sin B, so a cell's sum is a product of a
// row-factor table and a column-factor table with inner dimension 2N and no
// cosine inside. Its rounding differs from the direct sum's; the caller
// certifies every result against the written text (separable_synthesis.h).
//
// One variant per instruction set, written once over a lanes type
// (separable_kernel_vector.h). The product uses fused multiply-adds: its
// results are never written without a proof.
#pragma once

#include <cstdint>

#include "field/direct/row_kernel.h"
#include "field/separable/separable_error_bound.h"

// Partial sums are sampled after every this many modes (counted from the
// first mode); the error bound uses the samples.
inline constexpr int32_t separable_sample_period = 32;

// What the cells' certification needs besides their sums: the bound, the
// amplitude, and the writer's transform without a power of ten.
struct cell_certification {
  separable_error_bound bound;
  double amplitude;
  double stand_dev;
  double average;
  const double* decade_scales;  // same_text_decade_scales
  // With a nugget: keep, and per lane the cell's b (cell_nugget.h); the
  // interval's ends and the value then go through fl(fl(x * keep) + b).
  double keep = 1.0;
  const double* nugget_terms = nullptr;
};

// Cells from anywhere in the grid, one a lane: each cell's scaled column
// coordinate x = a * x_c, its row's y = b * y_r, and the smallest and
// largest x among the lanes of the direct kernel's vector that holds the
// cell (its group of group_width cells, padding included).
struct direct_cell_lanes {
  const double* x;
  const double* y;
  const double* x_low;
  const double* x_high;
};

// The terms of argument_gaps, per mode (padded with zeros to a multiple of
// the vector width): the direct sum's st, ct, k and ph, fl(k ct), and the
// column step omega = hi + lo (see argument_gaps).
struct argument_gap_terms {
  const double* sin_angle;
  const double* cos_angle;
  const double* wave_number;
  const double* phase;
  const double* cos_coef;
  const double* step_high;
  const double* step_low;
  int32_t count;
};

struct separable_kernels {
  int32_t tile_rows;    // R: broadcast side of a register tile
  int32_t tile_cols;    // W: vector side of a register tile
  int32_t group_width;  // cells per cosine call of the direct kernel of the same instruction set

  // Factor table: for i < count (a multiple of pack) and l < mode_count,
  // the cosine and sine of fl(coef[l] * coord[i] + offset[l]) (one
  // rounding; offset may be null for 0), packed as
  // [i / pack][l][pack cosines, then pack sines].
  void (*factor_table)(const double* coord, int32_t count, const double* coef, const double* offset,
                       int32_t mode_count, int32_t pack, double* out);

  // One register tile, R rows x W columns, over mode_count modes (a block
  // starting at a multiple of the sample period): for each mode in order,
  // acc += cos_u * cos_v, then acc -= sin_u * sin_v, each one fused
  // rounding. After every full period of modes, |acc| is added to samples.
  // u: [mode][R cosines, R sines]; v: [mode][W cosines, W sines];
  // acc and samples: R rows of W values, stride apart.
  void (*multiply_add_tile)(const double* u, const double* v, int32_t mode_count, double* acc, double* samples,
                            int32_t stride);

  // The direct sum of two groups of group_width cells, each exactly as the
  // direct kernel computes that group within its row: x points at the
  // group's first scaled column coordinate, row_term is the group's row's
  // cos(angle_l) * Y. The groups may lie in different rows.
  void (*direct_group_pair)(const mode_terms& modes, const double* row_term0, const double* x0, double* sums0,
                            const double* row_term1, const double* x1, double* sums1);

  // For the error bound (separable_error_bound.h, step 1): the arguments'
  // rounding errors along one side, summed over the modes. For i < count
  // (a multiple of the vector width) and z = coord[i], out[i] is, up to the
  // roundings of the sum and of each product with |k_l| or |z|,
  //   sum_l |k_l| |fl(factor_l z) - factor_l z| + coef_error_l |z|
  //         + |fl(coef_l z) - coef_l z|              (offset null), or
  //         + u |fl(coef_l z + offset_l)|            (one fused rounding),
  // the first and third terms exact (a fused multiply-add recovers the
  // error of a product).
  void (*argument_errors)(const double* coord, int32_t count, const double* factor, const double* wave_number,
                          const double* coef, const double* coef_error, const double* offset, int32_t mode_count,
                          double* out);

  // The direct sum of `count` cells (a multiple of group_width; a cell may
  // fill several lanes), each cell's sum bit for bit the one the direct
  // kernel gives it within its own group, whatever the other lanes hold
  // (see refused_cells_vector.h). cos_angle[l] is cos(angle_l), from which
  // the row terms are formed as the direct kernel's caller forms them.
  void (*direct_cells)(const mode_terms& modes, const double* cos_angle, const direct_cell_lanes& cells,
                       int32_t count, double* sums);

  // The fast test of same_cell_text_between (without a power of ten) for
  // `count` cells (a multiple of the vector width, at most 64) at once:
  // values[j] = sums[j] * amplitude (with a nugget, its final value), its
  // bound from samples[j], x[j] and y[j] as cell_error_bound forms it (and
  // c.nugget_terms[j], where set, read for every lane), and bit j set when
  // the fast test proves the cell's text. The same operations in the same
  // order as the scalar test, lane by lane, so a set bit is the scalar
  // test's own proof; a clear bit means "ask the scalar test".
  uint64_t (*certify_cells)(const cell_certification& c, const double* sums, const double* samples, const double* x,
                            const double* y, int32_t count, double* values);

  // For the product of scattered cells (scattered_products.h), the modes in
  // the lanes. The factors of one coordinate over `count` consecutive modes
  // (a multiple of the vector width): the cosine and sine of
  // fl(coef[l] * coord + offset[l]) (offset null for 0, one rounding) in
  // cos_out[l] and sin_out[l].
  void (*mode_factors)(double coord, const double* coef, const double* offset, int32_t count, double* cos_out,
                       double* sin_out);

  // Two cells' products over `count` modes (a multiple of the sample
  // period, starting at one): row and column each hold the cell's count
  // cosines, then its count sines. Lane j of a cell's accumulator takes the
  // modes j, j + width, ...: acc += cos_r cos_c, then acc -= sin_r sin_c,
  // each one fused rounding. After every sample period the absolute values
  // of acc's lanes are added in order to the chains' samples, and the
  // absolute value of the lanes' sum (in order) to the sums' samples.
  // state: [width accumulators][the chains' samples][the sums' samples],
  // carried from one block of modes to the next.
  void (*multiply_add_modes)(const double* row0, const double* column0, double* state0, const double* row1,
                             const double* column1, double* state1, int32_t count);

  // For the NUFFT's bound on one cell with the direct sum's own arguments:
  // over the modes, the gap between the direct argument
  // s = fl(fl(fl(fl(st x) + fl(ct y)) k) + ph) and
  // theta = steps (hi + lo) + B, B = fl(fl(k ct) y + ph), steps = c - 1,
  // all the exact values of those doubles (|lo| <= u |hi|). r1 + e1 = s - B
  // exactly (TwoSum), P + Pe = steps hi exactly (a fused multiply-subtract),
  // L = fl(steps lo), then r2 = fl(r1 - P), r3 = fl(r2 + e1),
  // r4 = fl(r3 - Pe), r5 = fl(r4 - L): s - theta = r5 less the four
  // roundings (each within u of its result) and L's. Going back from r5,
  // |r4| <= |r5| (1 + u) + |L|, |r3| <= |r4| (1 + u) + |Pe|, and
  // |r2| <= |r3| (1 + u) + |e1| with |e1| <= u |r1| <= u (|r2| (1 + u) + |P|);
  // with |Pe| <= u |P|, |L| <= u |P| (1 + 3u) and |P| <= steps |hi| (1 + u):
  //   |s - theta| <= |r5| (1 + 4.01 u) + 7.02 u^2 steps |hi|.
  // Returns the sum of |r5| over the modes; the caller adds the rest.
  double (*argument_gaps)(const argument_gap_terms& t, double x, double y, double steps);
};

#if defined(__x86_64__)
extern const separable_kernels separable_kernels_avx512;
extern const separable_kernels separable_kernels_avx2;
#endif
