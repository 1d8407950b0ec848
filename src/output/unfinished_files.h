// The temporary files of outputs that are still being written, so that an
// interruption or an early exit can remove them: until its rename, a file
// in the making exists only under its temporary name, and the name the
// user gave keeps its old file.
//
// A signal may arrive on any thread at any moment, so every slot changes
// state by atomic exchange: either the completing thread or the remover
// owns a slot's file, never both. remove_unfinished_files() only calls
// unlink and write, which are async-signal-safe.
#pragma once

// Registers a temporary file (both texts must stay valid until the slot is
// released or completed). line is the console line that tells the user the
// file was removed. A stream output registers no path, for its line only.
// Returns the slot, or -1 when every slot is taken.
int register_unfinished_file(const char* temporary_path, const char* line);

// Takes the slot back before the temporary file is renamed into place.
// False when a remover has taken it first (the process is about to end).
bool begin_completion(int slot);

// The rename is done (or failed): the slot is free again.
void end_completion(int slot);

// The caller removes the temporary file itself. False when a remover has
// already taken it.
bool release_unfinished_file(int slot);

// Removes every registered temporary file and, when console is a
// descriptor, writes the line of each removed file to it. Waits for a
// completion in progress on another thread. Returns the number removed.
int remove_unfinished_files(int console);

// Writes the whole text to the descriptor with write() alone (safe in a
// signal handler); a failure ends the attempt silently, as the console is
// not the product.
void write_whole_text(int descriptor, const char* text);
