// The progress of the rows: the field and the writer call
// print_progress_dots(count) as rows finish. The run decides what that
// shows (set_progress_reporter): the console program's dots, one "." per
// row, or its caller's progress callback, which may also end the run by
// throwing (every caller of print_progress_dots lets an exception pass:
// the worker threads join and rethrow it).
#pragma once

#include <cstdint>
#include <functional>

// Reports count finished rows: to the reporter set, else as count dots at
// once, flushed; safe from any thread, and dots of different calls never
// interleave with other console text.
void print_progress_dots(int64_t count);

// count dots on standard output, flushed; safe from any thread.
void print_dots(int64_t count);

// The reporter of the runs from now on (an empty one: the dots). Set it
// while no rows are being computed.
void set_progress_reporter(std::function<void(int64_t)> reporter);
