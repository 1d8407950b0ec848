// The grid matrix releases exactly the blocks it obtained. This test binary
// is linked with --wrap=calloc,--wrap=free,--wrap=mmap,--wrap=munmap, so
// every calloc and free, and every mapping of a large block, of the grid
// matrix code passes through the counters below.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

#include "field/chunk_plan.h"
#include "field/grid_matrix.h"
#include "memory/page_blocks.h"

extern "C" void* __real_calloc(std::size_t count, std::size_t size);
extern "C" void __real_free(void* block);
extern "C" void* __real_mmap(void* address, std::size_t length, int protection, int flags, int descriptor,
                             off_t offset);
extern "C" int __real_munmap(void* address, std::size_t length);

namespace {

struct block_record {
  void* block;
  std::size_t bytes;
  int frees;
};

// Fixed storage: recording must not allocate.
constexpr int max_records = 4096;
block_record records[max_records];
int record_count = 0;
int unknown_frees = 0;
// Large blocks are mappings, trimmed to 2 MB boundaries as they are made:
// what is left mapped is what they hold.
int mappings = 0;
std::size_t mapped_bytes = 0;
std::size_t unmapped_bytes = 0;
bool counting = false;

}  // namespace

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  void* block = __real_calloc(count, size);
  if (counting && block != nullptr && record_count < max_records) records[record_count++] = {block, count * size, 0};
  return block;
}

extern "C" void __wrap_free(void* block) {
  if (counting && block != nullptr) {
    bool known = false;
    for (int i = 0; i < record_count; ++i) {
      if (records[i].block == block) {
        ++records[i].frees;
        known = true;
      }
    }
    if (!known) ++unknown_frees;
  }
  __real_free(block);
}

extern "C" void* __wrap_mmap(void* address, std::size_t length, int protection, int flags, int descriptor,
                              off_t offset) {
  void* block = __real_mmap(address, length, protection, flags, descriptor, offset);
  if (counting && block != MAP_FAILED) {
    ++mappings;
    mapped_bytes += length;
  }
  return block;
}

extern "C" int __wrap_munmap(void* address, std::size_t length) {
  const int result = __real_munmap(address, length);
  if (counting && result == 0) unmapped_bytes += length;
  return result;
}

namespace {

TEST(GridMatrixRelease, FreesEveryBlockItObtainedOnce) {
  const struct {
    int32_t nrows;
    int32_t ncols;
  } table[] = {{0, 0}, {1, 1}, {100, 100}, {7, 300}, {300, 7}, {2000, 1500}};
  bool any_mapped = false;
  for (const auto& k : table) {
    record_count = 0;
    unknown_frees = 0;
    mappings = 0;
    mapped_bytes = 0;
    unmapped_bytes = 0;
    counting = true;
    double** m = matrix(1, k.nrows, 1, k.ncols);
    const int obtained = record_count;
    const int mapped = mappings;
    const std::size_t held_mapped = mapped_bytes - unmapped_bytes;
    free_matrix(m, 1, k.nrows, 1, k.ncols);
    counting = false;

    // The row table and one block per chunk of the plan, nothing else.
    const std::size_t chunks = chunk_plan(k.nrows, k.ncols).size();
    ASSERT_EQ(obtained + mapped, static_cast<int>(chunks) + 1) << k.nrows << " x " << k.ncols;
    EXPECT_EQ(record_count, obtained) << "free_matrix obtained storage";
    EXPECT_EQ(mappings, mapped) << "free_matrix mapped storage";
    EXPECT_EQ(unmapped_bytes, mapped_bytes) << "mapped blocks not returned whole";
    const std::size_t rows = static_cast<std::size_t>(k.nrows) + 1;
    const std::size_t width = static_cast<std::size_t>(k.ncols) + 1;
    std::size_t bytes = 0;
    for (int i = 0; i < record_count; ++i) {
      EXPECT_EQ(records[i].frees, 1) << "block " << i << " of " << k.nrows << " x " << k.ncols;
      bytes += records[i].bytes;
    }
    // A mapped block holds its bytes rounded up to whole 2 MB pages.
    const std::size_t needed = rows * sizeof(double*) + rows * width * sizeof(double);
    EXPECT_GE(bytes + held_mapped, needed);
    EXPECT_LE(bytes + held_mapped, needed + static_cast<std::size_t>(mapped) * ((std::size_t{2} << 20) - 1));
    any_mapped = any_mapped || mapped > 0;
    EXPECT_EQ(unknown_frees, 0);
  }
  // The table holds grids of one chunk and of several, and mapped blocks
  // wherever they are in use.
  EXPECT_EQ(any_mapped, page_blocks_in_use);
  EXPECT_EQ(chunk_plan(0, 0).size(), 1U);
  EXPECT_GT(chunk_plan(2000, 1500).size(), 2U);
}

}  // namespace
