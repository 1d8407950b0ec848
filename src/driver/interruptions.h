// Every signal whose default action would end the run ends it in order,
// from whichever thread takes it: the temporary files of the outputs still
// being written are removed first, so every name keeps its old file, and
// nothing is left behind.
//
// - SIGINT, SIGTERM and SIGHUP (the shell's and the terminal's), and the
//   other signals that end a process (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
//   SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time
//   ones) are interruptions: one line on standard output names the output
//   left unchanged. SIGINT, SIGTERM and SIGHUP end the run with the
//   conventional status 128 + the signal's number; the others with the
//   signal's own default action, so that the parent sees which it was.
// - A fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS) removes the
//   temporary files silently and ends with its default action (a core).
// - A signal that is ignored when the run starts (nohup, a background job
//   of a script) stays ignored.
//
// The line is written only if the console takes it at once: a console that
// nobody reads (a full pipe, a terminal stopped with Ctrl-S) never holds
// the end up; the line is then dropped.
#pragma once

#include <string>
#include <vector>

// Installs the handlers. outputs are the names of the outputs the run will
// make, in order: an interruption while no temporary file exists (before
// an output is opened, or between two outputs) names the first one not yet
// complete.
void handle_interruptions(const std::vector<std::string>& outputs);

// Progress dots stand on the console's last line: the line is ended before
// the message.
void set_dots_line_open(bool open);
bool dots_line_is_open();

// An allocation that fails where no exception can report it (no memory is
// left even for the exception, or it fails on a helper thread) ends the run
// with "memory allocation error" and status 1, its unfinished outputs
// removed, instead of an abort.
void handle_memory_exhaustion();
