// The NUFFT's cost model: its expected time against the separable
// product's, with their expected refused cells, and the number of prefix
// groups that makes it least. Estimates only: they choose a method, and
// every method writes the same file.
#pragma once

#include <cstdint>

#include "field/nufft/nufft_synthesis.h"

namespace nufft {

// The prefix transforms per row G (1, 2, 4 or 8) the model expects fastest.
int32_t prefix_groups(const separable_problem& p, int thread_count);

}  // namespace nufft
