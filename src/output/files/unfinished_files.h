// The temporary files of outputs that are still being written, so that an
// interruption or an early exit can remove them: until its rename, a file
// in the making exists only under its temporary name, and the name the
// user gave keeps its old file.
//
// A signal may arrive on any thread at any moment, so every slot changes
// state by atomic exchange: either the completing thread or the remover
// owns a slot's file, never both. remove_unfinished_files() only calls
// unlinkat, which is async-signal-safe.
#pragma once

#include <signal.h>

// Registers a temporary file: its name in the folder open as descriptor
// folder (the name and line must stay valid until the slot is released or
// completed). line is the console line that tells the user the file was
// removed. A stream output registers no name (nullptr), for its line only.
// Returns the slot, or -1 when every slot is taken.
int register_unfinished_file(int folder, const char* temporary_name, const char* line);

// Takes the slot back before the temporary file is renamed into place (or
// a stream is closed). False when a remover has taken it first (the
// process is about to end).
bool begin_completion(int slot);

// Takes several slots back at once, before their files are renamed into
// place one after the other: a remover on another thread then waits for
// every rename, so that it never finds some files renamed and removes the
// others. All or none: false when a remover has taken one first (the
// process is about to end); any slot taken before that is removed as the
// remover would have removed it.
bool begin_completions(const int* slots, int count);

// The rename (or the close) is done and the slot is free again; complete
// tells whether the output is now in place, so that an interruption from
// here on names the run's next output.
void end_completion(int slot, bool complete);

// The caller removes the temporary file itself. False when a remover has
// already taken it.
bool release_unfinished_file(int slot);

// Removes every registered temporary file (waiting for a completion in
// progress on another thread) and returns the number removed; their lines
// are then written by write_removal_lines.
int remove_unfinished_files();

// The console lines of the outputs a run makes, in the order it makes them
// (each must stay valid): until the k-th output is complete, an
// interruption that finds no temporary file to remove names the k-th; once
// all are complete, none.
void set_output_lines(const char* const* lines, int count);

// What an interruption tells after remove_unfinished_files: the lines of
// the files removed or, when none was, the line of the output being made
// (nullptr when there is none). At most max_lines are stored in lines.
int removal_lines(const char** lines, int max_lines);

// The signals whose default action ends the process and that a run turns
// into an orderly end; blocked around a completion, so that a rename and
// the release of its slot are one step for an interruption.
sigset_t ending_signals();

// Writes the whole text to the descriptor with write() alone (safe in a
// signal handler); a failure ends the attempt silently, as the console is
// not the product.
void write_whole_text(int descriptor, const char* text);
