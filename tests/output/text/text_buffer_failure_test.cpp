// The writers when the memory for their text cannot be obtained. This
// program replaces the global operator new, so that large blocks can be
// refused on demand; the writers must then report ENOMEM, write no byte
// and print no dot, with no exception escaping a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>

#include "cli/run_parameters.h"
#include "field/grid_matrix.h"
#include "output/text/esri_grid.h"
#include "output/text/row_writer.h"

namespace {

// Blocks of this size or more are refused while it is set.
std::atomic<std::size_t> refused_size{0};

void* obtain(std::size_t size) {
  const std::size_t limit = refused_size.load();
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

struct refuse_large_blocks {
  refuse_large_blocks() { refused_size = 64 << 10; }
  ~refuse_large_blocks() { refused_size = 0; }
};

}  // namespace

void* operator new(std::size_t size) { return obtain(size); }
void* operator new[](std::size_t size) { return obtain(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(TextBuffers, RowsWithoutRoomForTheirTextReportOutOfMemory) {
  // Rows of 16384 cells need text buffers of some 540 KB each.
  double** grid = matrix(1, 4, 1, 16384);
  char path[] = "/tmp/randgrid-nomem-XXXXXX";
  ::close(::mkstemp(path));
  for (int threads : {1, 2}) {
    grid_file file;
    ASSERT_TRUE(open_grid_file(file, path));
    ::testing::internal::CaptureStdout();
    bool ok = true;
    {
      const refuse_large_blocks refuse;
      ok = write_grid_rows(file, grid, 4, 16384, {1.0, 0.0, 0}, threads);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(file.error, ENOMEM);
    close_grid_file(file);
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << threads << " threads";
  }

  run_parameters p;
  p.ncols = 16384;
  p.nrows = 4;
  std::string reason;
  bool ok = true;
  {
    const refuse_large_blocks refuse;
    grid_file file;
    ok = write_esri_grid(file, path, p, grid, 2, reason);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(reason, "Cannot allocate memory");
  std::remove(path);
  free_matrix(grid, 1, 4, 1, 16384);
}

}  // namespace
