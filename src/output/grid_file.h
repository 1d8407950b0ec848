// The grid file as an unbuffered sink of whole lines: each line goes to the
// file system in one write, so the file holds every completed line at any
// moment. The first failure is kept (errno) and ends every later write.
#pragma once

#include <string>
#include <string_view>

struct grid_file {
  int descriptor = -1;
  int error = 0;  // errno of the first failure, 0 while all is well
};

// Creates or empties the file at path for writing.
bool open_grid_file(grid_file& file, const std::string& path);

// Writes bytes completely or records why not.
bool write_grid_bytes(grid_file& file, std::string_view bytes);

// Closes the file; a failing close (a delayed write error) is recorded too.
bool close_grid_file(grid_file& file);
