/*
 * Binds the shared spreading and finishing kernels to the AVX-512 lane operations; call these only
 * after checking the processor supports AVX-512F, as synthesize_nufft does.
 */
#include "field/direct/lanes_avx512.h"
#include "field/nufft/nufft_spread_vector.h"

void nufft_spread_avx512(const double* strengths, const int32_t* start, const double* weights, int32_t mode_count,
                         int32_t fine_size, double* grid, double* compensation, double* running) {
  spread_vector<avx512_lanes>(strengths, start, weights, mode_count, fine_size, grid, compensation, running);
}

// Folds the compensation into each value and sums magnitudes per lane for the fine-grid bound.
void nufft_finish_avx512(const double* grid, const double* compensation, int32_t fine_size, double* out,
                         double* norms) {
  finish_vector<avx512_lanes>(grid, compensation, fine_size, out, norms);
}
