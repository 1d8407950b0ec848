// Which mode-sum kernel a run uses. The choice is made once, before any
// thread starts: the widest variant the processor supports, unless a name
// asks for another (benchmarks and comparisons with the reference).
#pragma once

#include <string_view>

#include "field/direct/narrow_kernel.h"
#include "field/direct/row_kernel.h"
#include "field/separable/separable_kernel.h"
#include "random/normal_row.h"

struct kernel_variant {
  const char* name;  // "avx512", "avx2", "sse2" or "scalar"
  row_kernel kernel;
  bool supported;    // by this processor
  // The certified separable product with the same cosine, or null where
  // the instruction set has no fused multiply-add to make it pay.
  const separable_kernels* separable;
  // The same direct sum with rows in the lanes, for grids of a few
  // columns, or null.
  const narrow_kernel* narrow;
  // The nugget's normals of a row, Philox in the lanes where the
  // instruction set has them; every variant gives the same bits.
  normal_row_kernel normal_row;
};

// Every variant built into this program, widest first; "scalar" is last.
const kernel_variant* kernel_variants(int& count);

// The widest supported variant.
const kernel_variant& best_kernel_variant();

// The variant of that name, or nullptr when unknown or unsupported here.
const kernel_variant* find_kernel_variant(std::string_view name);
