// The numerical libraries' own process-wide settings, each made once
// however many runs start at once in one process.
#pragma once

// FFTW's planner serves one thread at a time unless told otherwise: runs in
// several threads then plan their transforms safely (FFTW serialises the
// planning; the transforms themselves run in parallel).
void allow_fftw_planning_on_threads();

// Eigen chooses its blocking from the processor's caches: fixed sizes
// instead, so that a factorization rounds alike on every machine.
void fix_eigen_blocking();
