#include "field/page_blocks.h"

#include <cstdint>

#include <sys/mman.h>

namespace {

constexpr std::size_t huge_page = std::size_t{1} << 21;

std::size_t mapped_length(std::size_t bytes) { return (bytes + huge_page - 1) / huge_page * huge_page; }

}  // namespace

void* obtain_page_block(std::size_t bytes) {
  const std::size_t length = mapped_length(bytes);
  if (length < bytes || length + huge_page < length) return nullptr;
  // One huge page more than needed, so that a 2 MB boundary lies within;
  // the unused ends go back at once.
  void* start = ::mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t aligned = (first + huge_page - 1) / huge_page * huge_page;
  const std::uintptr_t tail = aligned + length;
  const std::uintptr_t end = first + length + huge_page;
  if (aligned > first) ::munmap(start, aligned - first);
  if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // advice only: small pages without it
  return reinterpret_cast<void*>(aligned);
}

void release_page_block(void* block, std::size_t bytes) {
  if (block != nullptr) ::munmap(block, mapped_length(bytes));
}
