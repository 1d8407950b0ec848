// The progress of the rows: the field and the writer call
// print_progress_dots(count) as rows finish. The run decides what that
// shows (a progress_scope on its thread, which its worker threads inherit):
// the console program's dots, one "." per row, or its caller's progress
// callback, which may also end the run by throwing (every caller of
// print_progress_dots lets an exception pass: the worker threads join and
// rethrow it). Each run has its own: runs in two threads of one process
// report to their own callers.
#pragma once

#include <cstdint>
#include <functional>

#include "threads/run_context.h"

// What a run's progress reaches: empty functions stand for the dots and
// the newline on standard output.
struct run_context {
  std::function<void(int64_t)> report;
  std::function<void()> line_end;
};

// Reports count finished rows: to the run's reporter, else as count dots at
// once, flushed; safe from any thread, and dots of different calls never
// interleave with other console text.
void print_progress_dots(int64_t count);

// The field's rows are all done: the reporter's line end, else a newline
// on standard output.
void end_progress_line();

// count dots on standard output, flushed; safe from any thread.
void print_dots(int64_t count);

// The calling thread's run reports through reporter and line_end (empty
// ones: the dots and the newline) until the scope ends.
class progress_scope {
 public:
  progress_scope(std::function<void(int64_t)> reporter, std::function<void()> line_end)
      : context_{std::move(reporter), std::move(line_end)}, marked_(&context_) {}

 private:
  run_context context_;
  run_context_scope marked_;
};
