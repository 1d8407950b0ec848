// The baseline of every x86-64 processor; see lanes_sse2.h.
#include "field/direct/lanes_sse2.h"
#include "field/direct/narrow_kernel_vector.h"

const narrow_kernel narrow_kernel_sse2{sum_narrow_vector<sse2_lanes>, sse2_lanes::width};
