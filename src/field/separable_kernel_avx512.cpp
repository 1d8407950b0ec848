// Compiled with AVX-512F enabled; called only where the processor has it.
// The direct groups use the same cosine and the same unfused operations as
// row_kernel_avx512.cpp.
#include "field/lanes_avx512.h"
#include "field/separable_kernel_vector.h"

namespace {

// 8 rows x 24 columns: 24 accumulators, 6 column loads and broadcasts from
// memory fit the 32 registers.
constexpr int tile_rows = 8;
constexpr int tile_vectors = 3;

void tile(const double* u, const double* v, int32_t mode_count, double* acc, double* samples, int32_t stride) {
  multiply_add_tile_vector<avx512_lanes, tile_rows, tile_vectors>(u, v, mode_count, acc, samples, stride);
}

}  // namespace

const separable_kernels separable_kernels_avx512 = {
    tile_rows,
    tile_vectors * avx512_lanes::width,
    avx512_lanes::width,
    factor_table_vector<avx512_lanes>,
    tile,
    direct_group_pair_vector<avx512_lanes>,
    certify_cells_vector<avx512_lanes>,
};
