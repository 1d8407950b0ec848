#include "library/run_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <utility>

#include "field/grid_matrix.h"
#include "progress/progress_dots.h"
#include "threads/library_set_up.h"

namespace {

// Ends a run whose caller asked it to stop, from the progress reports.
struct run_stopped {};

thread_local const run_callbacks* caller = nullptr;
thread_local run_failure_kind failure_kind = run_failure_kind::none;
thread_local std::string printed;        // the run's standard output (its failure lines)
thread_local bool rows_started = false;  // the line of progress is open from here on
thread_local std::string printed_once;   // the last line printed once

}  // namespace

const run_callbacks& run_caller() { return *caller; }

void print_run_output(std::string_view text) {
  printed.append(text);
  if (caller->standard_output) caller->standard_output(text);
}

void print_run_error(std::string_view text) {
  if (caller->standard_error) caller->standard_error(text);
}

void print_run_error_once(const std::string& line) {
  if (printed_once == line) return;
  printed_once = line;
  print_run_error(line);
}

std::string run_text(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int size = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

int fail_run(run_failure_kind kind, std::string_view line) {
  failure_kind = kind;
  print_run_output(line);
  return 1;
}

void set_run_failure(run_failure_kind kind) { failure_kind = kind; }

void note_rows_started() { rows_started = true; }

run_result guarded_run(const run_callbacks& callbacks, const std::function<int(run_result&)>& body) {
  // A run of its own on this thread (a run may start runs of its own
  // only through another thread).
  allow_fftw_planning_on_threads();
  run_result result;
  caller = &callbacks;
  failure_kind = run_failure_kind::none;
  printed.clear();
  rows_started = false;
  printed_once.clear();
  const run_callbacks* const own = &callbacks;  // the worker threads report through this
  const progress_scope progress(
      [own](int64_t rows) {
        if (own->rows_done) own->rows_done(rows);
        if (own->stop_requested && own->stop_requested()) throw run_stopped{};
      },
      [own] {
        if (own->standard_output) own->standard_output("\n");
      });
  try {
    result.status = body(result);
  } catch (const std::bad_alloc&) {
    // Only small allocations are left to fail here (the words, the
    // messages); the outputs were discarded as the exception passed.
    if (rows_started) print_run_output("\n");
    result.status = fail_run(run_failure_kind::memory, "memory allocation error\n");
  } catch (const grid_matrix_failure& failure) {
    const std::string_view line = failure.line;
    result.status = fail_run(line.rfind("memory", 0) == 0 ? run_failure_kind::memory : run_failure_kind::words, line);
  } catch (const run_stopped&) {
    failure_kind = run_failure_kind::stopped;
    result.status = 1;
  }
  if (result.status != 0) result.cells.reset();
  result.failure = result.status == 0 ? run_failure_kind::none : failure_kind;
  result.message = std::move(printed);
  printed.clear();
  caller = nullptr;
  return result;
}
