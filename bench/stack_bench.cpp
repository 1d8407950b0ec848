// Time and memory of writing an ensemble into one stack file
// (output/gdal/realization_stack.h). Usage:
//   stack_bench <path.nc|path.tif> [realizations 50] [side 1000] [threads 2]
// Writes that many realizations of side x side cells, each filled with
// independent normal deviates (mean 10, sd 2: no two cells alike, as a
// field of short correlation length), and prints the seconds spent in the
// writer (drawing the cells not counted), the file's size, and the peak
// resident memory of the process before the stack was opened and at the
// end: what the writer adds must not grow with the realizations.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <sys/stat.h>

#include "cli/run_parameters.h"
#include "field/grid_matrix.h"
#include "output/files/grid_file.h"
#include "output/gdal/realization_stack.h"

namespace {

long peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stack_bench <path.nc|path.tif> [realizations] [side] [threads]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int32_t count = argc > 2 ? std::atoi(argv[2]) : 50;
  const int32_t side = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int threads = argc > 4 ? std::atoi(argv[4]) : 2;
  run_parameters p;
  p.ncols = side;
  p.nrows = side;
  p.xll = 500000.0;
  p.yll = 4100000.0;
  p.cs = 25.0;
  p.nodata_value = -9999.0;
  double** grid = matrix(1, side, 1, side);
  std::mt19937_64 engine(42);
  std::normal_distribution<double> normal(10.0, 2.0);
  const auto draw = [&] {
    for (int32_t r = 1; r <= side; ++r) {
      for (int32_t c = 1; c <= side; ++c) grid[r][c] = normal(engine);
    }
  };
  draw();
  std::string reason;
  // GDAL loaded before the first measure: its libraries are no part of the writer's memory.
  stack_format format{};
  if (!stack_format_of(path, format, reason) || !stack_writer_available(format, reason)) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    return 1;
  }
  const long before = peak_resident_kib();
  using clock = std::chrono::steady_clock;
  clock::duration spent{};
  realization_stack stack;
  grid_file file;
  auto start = clock::now();
  bool done = open_realization_stack(stack, file, path, p, count, nullptr, threads, reason);
  spent += clock::now() - start;
  for (int32_t i = 1; done && i <= count; ++i) {
    if (i > 1) draw();
    start = clock::now();
    done = write_stack_realization(stack, i, grid, threads, reason);
    spent += clock::now() - start;
  }
  start = clock::now();
  done = done && finish_realization_stack(stack, file, reason) && place_grid_files({&file});
  spent += clock::now() - start;
  if (!done) {
    std::fprintf(stderr, "stack_bench: %s\n", reason.c_str());
    return 1;
  }
  struct stat info {};
  ::stat(path.c_str(), &info);
  std::printf("%d realizations of %d x %d, %d threads: %.2f s in the writer, %.1f MB file, "
              "peak resident %.1f MB before the stack, %.1f MB at the end\n",
              count, side, side, threads, std::chrono::duration<double>(spent).count(), info.st_size / 1e6,
              before / 1024.0, peak_resident_kib() / 1024.0);
  free_matrix(grid, 1, side, 1, side);
  return 0;
}
