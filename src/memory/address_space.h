// Whether the process could still obtain some amount of memory: for the
// libraries that end the process where an allocation of theirs fails
// (FFTW), whose needs are known in advance and made sure of before they
// are called.
#pragma once

#include <cstddef>

// True when `bytes` more of address space (and, under strict overcommit,
// of commit charge) can be mapped now. Maps that much and gives it back at
// once, touching no page.
bool address_space_available(std::size_t bytes);

// True under a limit on the address space (RLIMIT_AS, ulimit -v). Room made
// sure of is then only good while no other thread takes it, so work that
// calls FFTW runs on no thread of its own beside other work.
bool address_space_limited();
