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

// The field's rows are all done: the reporter's line end, else a newline
// on standard output.
void end_progress_line();

// count dots on standard output, flushed; safe from any thread.
void print_dots(int64_t count);

// The reporter of the runs from now on (empty ones: the dots and the
// newline). Set them while no rows are being computed.
void set_progress_reporter(std::function<void(int64_t)> reporter, std::function<void()> line_end);
