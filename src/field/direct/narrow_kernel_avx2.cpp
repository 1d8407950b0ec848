// Compiled with AVX2 and FMA enabled; called only where the processor has it.
#include "field/direct/lanes_avx2.h"
#include "field/direct/narrow_kernel_vector.h"

const narrow_kernel narrow_kernel_avx2{sum_narrow_vector<avx2_lanes>, avx2_lanes::width};
