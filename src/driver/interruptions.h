// SIGINT, SIGTERM and SIGHUP end a run at once, from whichever thread takes
// them: the temporary files of the outputs still being written are removed,
// so every name keeps its old file, one line says so on standard output,
// and the exit status is the conventional 128 + the signal's number.
#pragma once

#include <string>

// Installs the handlers. name is the output the run would make next, shown
// in the line when no temporary file exists to remove (before the grid
// file is opened, or between the outputs).
void handle_interruptions(const std::string& name);

// The output the run makes next, once the previous one is complete (or
// none: an empty name).
void set_next_output(const std::string& name);

// Progress dots stand on the console's last line: the line is ended before
// the message.
void set_dots_line_open(bool open);
bool dots_line_is_open();

// An allocation that fails where no exception can report it (no memory is
// left even for the exception, or it fails on a helper thread) ends the run
// with "memory allocation error" and status 1, its unfinished outputs
// removed, instead of an abort.
void handle_memory_exhaustion();
