// The certified NUFFT synthesis: each row's sums from one type-1
// non-uniform fast Fourier transform (the modes are the sources, the
// columns the targets), each result proven by a per-cell error bound to
// give the direct sum's written text, and the cells it cannot prove
// recomputed by the direct sum with the direct kernel's own bits
// (refused_cells.h). The written file is the direct sum's, byte for byte.
//
// Per row the sum is F sum_l cos(omega_l (c - 1) + psi_l) with omega_l the
// mode's exact phase step per column and psi_l its row phase: the real part
// of F sum_l z_l exp(i omega_l (c - 1)), z_l = exp(i psi_l). Each mode is
// spread onto a fine periodic grid of M = 2^a 3^b 5^c >= 2 ncols points
// with w = 16 weights of a Kaiser-Bessel window, the grid is transformed by
// FFTW, and each output is divided by the window's Fourier transform.
// Eight rows go through at once, in the lanes of one spread and one batch
// of transforms. Cost per row: N w spreading steps and one transform of M
// points, against N ncols for the separable product.
#pragma once

#include <cstdint>

#include "field/separable/separable_kernel.h"
#include "field/separable/separable_synthesis.h"

// How the columns' scaled coordinates X_c = x_scaled[c - 1] relate to the
// columns: X_c = (c - 1) * numerator / denominator, up to two roundings
// (fl(fl((c - 1) / (N - 1)) * a) for the original field), or exactly (the
// other models count cells: numerator 1, denominator 1).
struct column_step {
  double numerator;
  double denominator;
};

// False where the NUFFT cannot be certified for this grid at all (as for
// the separable product: scale or transform not finite, cosine arguments
// that could leave the library's range), for grids too narrow for a
// transform to pay (fewer than 64 columns), and where the processor lacks
// AVX2 with fused multiply-add, which the spreading uses.
bool nufft_applies(const separable_problem& p, double scale_x, double scale_y);

// The cost model: the estimated time of the NUFFT synthesis divided by the
// separable product's, both with their expected refused cells, for this
// grid, text spacing (the writer's transform) and thread count. Below 1 the
// NUFFT is expected to be faster.
double nufft_cost_ratio(const separable_problem& p, const column_step& step, int thread_count);

// Fills every cell of p.grid with the direct sum's value or one proven to
// give its text; prints one "." per row as its batch is transformed (the
// cells it refuses wait, per thread, for the later tiers, all settled
// before it returns). groups:
// the prefix transforms per row G (0: the cost model's choice; tests and
// benchmarks name one). Returns false, having computed and printed nothing,
// where its memory (the grids, the lists, FFTW's plan) cannot be had, so
// that the caller can turn to a method that needs less.
[[nodiscard]] bool synthesize_nufft(const separable_problem& p, const column_step& step, const separable_kernels& kernels,
                      int thread_count, int32_t groups = 0);

// The FFT step's error factor eta for M points (B5 of the bound in
// nufft_bounds.cpp): |computed - exact DFT| <= eta ||input||_1 per output,
// its safety factor included.
double nufft_fft_error_factor(int32_t fine_size);
