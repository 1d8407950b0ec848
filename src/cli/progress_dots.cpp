/*
 * Writes count dots to standard output, in chunks the length of the dots string, under one mutex
 * shared by every call so that concurrent calls never interleave, then flushes.
 */
#include "cli/progress_dots.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

void print_progress_dots(int64_t count) {
  static std::mutex console;
  static constexpr char dots[] = "................................................................";
  constexpr int64_t chunk = sizeof dots - 1;
  const std::lock_guard<std::mutex> lock(console);
  for (; count > 0; count -= chunk) std::fwrite(dots, 1, static_cast<std::size_t>(std::min(count, chunk)), stdout);
  std::fflush(stdout);
}
