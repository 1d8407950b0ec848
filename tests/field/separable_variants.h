// The kernel variants this processor runs that have a separable form: the
// ones every separable test goes over.
#pragma once

#include <vector>

#include "field/kernel_dispatch.h"

inline std::vector<const kernel_variant*> separable_variants() {
  std::vector<const kernel_variant*> found;
  int count = 0;
  const kernel_variant* all = kernel_variants(count);
  for (int i = 0; i < count; ++i) {
    if (all[i].supported && all[i].separable != nullptr) found.push_back(&all[i]);
  }
  return found;
}
