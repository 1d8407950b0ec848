// The program's one interface: a run of the words the command line takes,
// reporting through its caller rather than the console, and ending in a
// result rather than an exit. The console program and the Python module
// are its two faces.
//
// words are the command line's words after the program's name: the grid
// file's name, the ten numbers and the optional words. The run writes the
// grid file and its copies, or with cells_only keeps the final cells in
// memory instead (the grid file's name is then only a word: no file is
// read, made or named in a message). Every output is replaced only once
// complete, so a failure, or a stop asked for, leaves the old files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct run_callbacks {
  std::function<void(std::string_view)> standard_output;  // the lines the program prints
  std::function<void(std::string_view)> standard_error;   // its warnings and the seed it chose
  std::function<void()> rows_starting;                     // the field's rows are about to start
  std::function<void(int64_t rows)> rows_done;             // progress: one call for some finished rows
  std::function<bool()> stop_requested;                    // polled as rows finish: true ends the run
  // The outputs the run will make, in order, once the words name them and
  // before any work (GDAL, the data, the field): the console program's
  // signal handling names them.
  std::function<void(const std::vector<std::string>&)> outputs_planned;
};

enum class run_failure_kind {
  none,
  words,    // the words cannot be run: a bad number, name, model or data
  file,     // an output or an input file cannot be read, made, written or closed
  memory,   // memory ran out
  stopped,  // stop_requested said so
};

struct run_result {
  int status = 0;  // the program's exit status: 0, or 1 after a failure
  run_failure_kind failure = run_failure_kind::none;
  std::string message;  // the failure's line(s), as the program prints them
  int64_t init_value = 0;  // the init_value word that repeats the run (-seed: 2^31 for the seed -2^31)
  int32_t ncols = 0;
  int32_t nrows = 0;
  // cells_only: the final cells, ncols x nrows of them row after row from
  // the grid file's first (northern) row, each the double whose text the
  // grid file would hold. (Not a vector: its zero fill would be a serial
  // first touch of every page; the threads that fill the cells touch them.)
  std::unique_ptr<double[]> cells;
};

run_result run_words(const std::vector<std::string>& words, const run_callbacks& callbacks, bool cells_only);
