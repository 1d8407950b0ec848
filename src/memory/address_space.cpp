/*
 * Probes for memory by mapping an anonymous block and unmapping it at once, and tells whether a
 * soft address-space limit is in force.
 */
#include "memory/address_space.h"

#include <sys/mman.h>
#include <sys/resource.h>

bool address_space_available(std::size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  ::munmap(block, bytes);
  return true;
}

bool address_space_limited() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}
