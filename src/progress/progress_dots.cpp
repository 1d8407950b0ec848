#include "progress/progress_dots.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

std::function<void(int64_t)>& reporter() {
  static std::function<void(int64_t)> current;
  return current;
}

std::function<void()>& line_ender() {
  static std::function<void()> current;
  return current;
}

}  // namespace

void set_progress_reporter(std::function<void(int64_t)> report, std::function<void()> line_end) {
  reporter() = std::move(report);
  line_ender() = std::move(line_end);
}

void end_progress_line() {
  if (line_ender()) {
    line_ender()();
    return;
  }
  std::fputc('\n', stdout);
}

void print_progress_dots(int64_t count) {
  if (reporter()) {
    reporter()(count);
    return;
  }
  print_dots(count);
}

void print_dots(int64_t count) {
  static std::mutex console;
  static constexpr char dots[] = "................................................................";
  constexpr int64_t chunk = sizeof dots - 1;
  const std::lock_guard<std::mutex> lock(console);
  for (; count > 0; count -= chunk) std::fwrite(dots, 1, static_cast<std::size_t>(std::min(count, chunk)), stdout);
  std::fflush(stdout);
}
