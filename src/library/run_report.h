// The run on this thread: its caller (for its text, progress and stop),
// the failure it ends with, and the guard every face of the library runs
// its work inside. Each thread has its own, so runs in two threads of one
// process keep apart; a run's worker threads report through its
// progress_scope.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "library/run_words.h"

// The caller of the run on this thread.
const run_callbacks& run_caller();

// The run's standard output (kept for its result's message) and its
// standard error.
void print_run_output(std::string_view text);
void print_run_error(std::string_view text);

// A line once in a run however often it is printed (an ensemble's
// realizations share one embedding and its warning).
void print_run_error_once(const std::string& line);

// Prints the failure's line and returns the status 1.
int fail_run(run_failure_kind kind, std::string_view line);

// The failure's kind without a line (the usage was printed instead).
void set_run_failure(run_failure_kind kind);

// From here on the line of progress is open: a failure ends it first.
void note_rows_started();

[[gnu::format(printf, 1, 2)]] std::string run_text(const char* format, ...);

// Runs body as a run of its own on this thread: its text and progress go
// to callbacks, whose stop_requested ends it at its next finished rows. Out
// of memory, a grid that cannot be had and a stop end it as the program
// reports them; result.status is body's, result.failure and .message as
// printed.
run_result guarded_run(const run_callbacks& callbacks, const std::function<int(run_result&)>& body);
