// Compiled with AVX2 and FMA enabled; called only where the processor has
// both. The direct groups use the same cosine and the same unfused
// operations as row_kernel_avx2.cpp (-ffp-contract=off keeps them unfused;
// only the explicit fused intrinsics of the product fuse).
#include "field/direct/lanes_avx2.h"
#include "field/separable/separable_kernel_vector.h"

namespace {

// 3 rows x 16 columns: 12 accumulators, the row broadcasts and the column
// loads (folded into the multiply-adds) fit the 16 registers; measured
// faster than 4 x 12.
constexpr int tile_rows = 3;
constexpr int tile_vectors = 4;

}  // namespace

const separable_kernels separable_kernels_avx2 = separable_kernels_for<avx2_lanes, tile_rows, tile_vectors>();
