// Compiled with AVX-512F enabled; called only where the processor has it.
// The direct groups use the same cosine and the same unfused operations as
// row_kernel_avx512.cpp.
#include "field/direct/lanes_avx512.h"
#include "field/separable/separable_kernel_vector.h"

namespace {

// 8 rows x 24 columns: 24 accumulators, 6 column loads and broadcasts from
// memory fit the 32 registers.
constexpr int tile_rows = 8;
constexpr int tile_vectors = 3;

}  // namespace

const separable_kernels separable_kernels_avx512 = separable_kernels_for<avx512_lanes, tile_rows, tile_vectors>();
