#include "memory/page_blocks.h"

#include <cstdint>
#include <mutex>

#include <sys/mman.h>

namespace {

constexpr std::size_t huge_page = std::size_t{1} << 21;

// The blocks out, with their lengths: a grid has a few dozen, a thread one.
// Fixed storage, so that keeping the record obtains no memory itself.
struct block_record {
  void* block;
  std::size_t length;
};
constexpr int most_blocks = 4096;
block_record records[most_blocks];
int record_count = 0;
std::mutex records_lock;

}  // namespace

void* obtain_page_block(std::size_t bytes) {
  const std::size_t length = (bytes + huge_page - 1) / huge_page * huge_page;
  if (!page_blocks_in_use || length < bytes || length + huge_page < length) return nullptr;
  const std::lock_guard<std::mutex> hold(records_lock);
  if (record_count == most_blocks) return nullptr;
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
  records[record_count++] = {reinterpret_cast<void*>(aligned), length};
  return reinterpret_cast<void*>(aligned);
}

bool release_page_block(void* block) {
  if (block == nullptr) return false;
  const std::lock_guard<std::mutex> hold(records_lock);
  for (int i = record_count - 1; i >= 0; --i) {
    if (records[i].block == block) {
      ::munmap(block, records[i].length);
      records[i] = records[--record_count];
      return true;
    }
  }
  return false;
}
