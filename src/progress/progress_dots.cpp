/*
 * Sends a run's row progress to its context's reporter or line end when set, and otherwise to dots
 * and a newline on standard output.
 */
#include "progress/progress_dots.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

void end_progress_line() {
  const run_context* context = current_run_context();
  if (context != nullptr && context->line_end) {
    context->line_end();
    return;
  }
  std::fputc('\n', stdout);
}

void print_progress_dots(int64_t count) {
  const run_context* context = current_run_context();
  if (context != nullptr && context->report) {
    context->report(count);
    return;
  }
  print_dots(count);
}

void print_dots(int64_t count) {
  static std::mutex console;
  static constexpr char dots[] = "................................................................";
  constexpr int64_t chunk = sizeof dots - 1;
  const std::lock_guard<std::mutex> lock(console);
  // Writes at most 64 dots per fwrite: a count of 100 gives 64, then 36.
  for (; count > 0; count -= chunk) std::fwrite(dots, 1, static_cast<std::size_t>(std::min(count, chunk)), stdout);
  std::fflush(stdout);
}
