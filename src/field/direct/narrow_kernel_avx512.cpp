// Compiled with AVX-512F enabled; called only where the processor has it.
#include "field/direct/lanes_avx512.h"
#include "field/direct/narrow_kernel_vector.h"

const narrow_kernel narrow_kernel_avx512{sum_narrow_vector<avx512_lanes>, avx512_lanes::width};
