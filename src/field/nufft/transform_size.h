// Transform lengths FFTW does fast: products of its smallest radices.
#pragma once

#include <cstdint>

// The smallest 2^a 3^b 5^c >= n (n >= 1).
int64_t smooth_transform_size(int64_t n);
