// The shared library's own object: the library's version, as its CMake
// package states it.
#include "library/randgrid.h"

extern "C" const char* randgrid_version() { return RANDGRID_VERSION; }
