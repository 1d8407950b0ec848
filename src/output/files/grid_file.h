// An output file (the grid file or one of its copies) as an unbuffered sink
// of whole pieces, replaced safely: nothing but the complete file ever
// appears under its name.
//
//   grid_file file;
//   if (!open_grid_file(file, path)) ...          // file.error says why
//   if (!write_grid_bytes(file, text)) ...         // the first failure is kept
//   if (!close_grid_file(file)) ...                // now the name holds the new file
//
// A run with several outputs finishes each (finish_grid_file) and puts
// them all in place at the end (place_grid_files), so that a failure or an
// interruption before then leaves every name with its old file.
//
// A name that is a regular file or does not exist yet is written as a
// temporary file in the same folder, `.<name>.<pid>.<tag>.part` (created
// exclusively, with the permission bits and, where allowed, the owner of
// the file it replaces), which close_grid_file flushes to the disk and
// renames over the name. A failed write, discard_grid_file, an early exit
// or an interruption removes the temporary file and leaves the old file
// (or no file) under the name. The writer holds a lock on its temporary
// file while it lives: one whose lock can be taken was left by a run that
// was killed (SIGKILL), and the next open of the same name removes it, with
// the scratch file a library kept beside it (`<temporary name>.<suffix>`).
// Names are used relative to the folder's descriptor, so only the final
// name's own length counts, not that of the temporary file's whole path.
// A symbolic link is followed: the file it points to is replaced and the
// link stays. Anything else (a FIFO, a pipe or a socket by any name such
// as /dev/fd/N, a terminal, /dev/null) is written directly, as a stream.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct grid_file {
  int descriptor = -1;
  int error = 0;                // errno of the first failure, 0 while all is well
  std::string final_path;       // the file the temporary one replaces (links followed)
  // The temporary file, for a library that writes by path (the folder's
  // name, or /proc/self/fd/<folder> where that name is too long); empty
  // when the name is written directly.
  std::string temporary_path;
  std::string interrupt_line;   // shown when an interruption removes the temporary file
  int folder = -1;              // the folder of both names, open while the file is
  std::string final_name;       // the names within the folder
  std::string temporary_name;
  int lock_descriptor = -1;     // holds the lock until the rename is done
  int unfinished_slot = -1;     // registration for removal on interruption or exit
  long long written = 0;        // bytes of the temporary file written so far
  long long flushing_from = 0;  // start of the bytes not yet sent on to the disk
  bool finished = false;        // complete, and waiting to be put in place

  grid_file() = default;
  grid_file(const grid_file&) = delete;
  grid_file& operator=(const grid_file&) = delete;
  ~grid_file();  // an unfinished file is discarded
};

// Prepares the file at path for writing: its temporary file, or the stream
// itself. Fails at once where the file could not be made or put in place
// (a missing or unwritable folder, an existing file the user may not write
// or, in a sticky folder, may not replace; a folder of a kernel file
// system, which makes no new files: EPERM).
bool open_grid_file(grid_file& file, const std::string& path);

// Why the file at path could not be replaced by this user although it may
// be written (another user's file in a sticky folder: EPERM), or 0. For
// outputs opened only after the work, to refuse them before it.
int replacement_refusal(const std::string& path);

// Writes bytes completely or records why not.
bool write_grid_bytes(grid_file& file, std::string_view bytes);

// For a library that writes the temporary file by path and locks it itself
// while it has it open: HDF5 (under netCDF-4) takes flock's exclusive lock
// on its own descriptor, which the writer's lock would refuse.
// lend_grid_file_lock lets the writer's lock go just before the library
// opens the file; the library's own lock then keeps other runs' clean-up
// away. take_back_grid_file_lock takes it again once the library has closed
// the file, and fails (error EBUSY) when the name no longer leads to this
// file: another run's clean-up took it in the moment it had no lock.
void lend_grid_file_lock(grid_file& file);
bool take_back_grid_file_lock(grid_file& file);

// Completes the file's bytes: flushes it to the disk and closes it. A
// stream is then done; a file stays under its temporary name, locked and
// removed by an interruption or an exit, until place_grid_files (or
// close_grid_file) renames it. After any earlier failure it discards the
// file instead and returns false; a failing flush or close is recorded in
// error too.
bool finish_grid_file(grid_file& file);

// Renames finished files over their names, in the order given, one right
// after the other, with the ending signals blocked on this thread; an
// interruption on another thread waits for the last rename. So an
// interruption finds either every file still under its temporary name
// (and removes them all) or every one in place. A rename that fails (the
// folder removed or made read-only meanwhile) records its error in that
// file and ends the renames: the files before it are in place, it and the
// ones after it are discarded. False after such a failure, or when an
// interruption took the files first (the process is ending).
bool place_grid_files(const std::vector<grid_file*>& files);

// finish_grid_file, then place_grid_files for this one file.
bool close_grid_file(grid_file& file);

// Closes the file and removes its temporary file; the name keeps its old
// file. The error is left as it is.
void discard_grid_file(grid_file& file);
