// Runs the real randgrid binary in a folder of its own and collects what a
// user would see: standard output, standard error and the exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

struct run_options {
  std::string binary;             // the program to run; empty: randgrid
  std::string folder;             // working folder of the run
  long long address_space = 0;    // RLIMIT_AS in bytes, 0: unlimited
  double timeout_seconds = 120;   // a hung run is killed and reported as 128 + 9
  long long file_size = 0;        // RLIMIT_FSIZE in bytes, 0: unlimited; a write beyond it fails (EFBIG)
  std::vector<std::string> wrapper;  // a command the binary runs under (setpriv, valgrind), searched in PATH
  std::vector<std::string> environment;  // "NAME=value" entries set for the run only
  std::vector<int> closed_descriptors;   // standard descriptors the run starts without
  std::string stdout_path;               // standard output goes to this file (created or emptied), not to out
  int descriptor_3 = -1;                 // a descriptor of the test's given to the run as its descriptor 3
};

run_result run_randgrid_binary(const std::vector<std::string>& args, const run_options& options);

// A run started in the background, its standard output a pipe of one page
// (so that it blocks soon when nobody reads) and its standard error
// discarded.
struct running_binary {
  int pid = -1;
  int out = -1;          // read end of standard output, -1 once closed
  int wait_status = -1;  // as waitpid gives it, once the run has ended
};

// ignored: signals set to be ignored before the binary starts (as nohup and
// background jobs do). The run dumps no core.
running_binary start_randgrid_binary(const std::vector<std::string>& args, const std::string& folder,
                                     const std::vector<int>& ignored = {});

// Reads standard output until it ends with text (true), or it ends (false).
bool read_output_until(running_binary& run, std::string& out, const std::string& text);

// Reads the rest of standard output (unless it was closed) and waits for
// the end; the exit status, or 128 + signal.
int finish_run(running_binary& run, std::string& out);

// Waits for the end without reading standard output; a run still going
// after timeout_seconds is killed (a hang: 128 + 9).
int wait_for_end(running_binary& run, double timeout_seconds);

// Stops the run, reads everything its console pipe holds (so that the pipe
// is empty), sends the signal and lets the run go on: the signal is handled
// before the run's only thread writes anything more.
void signal_with_empty_console(running_binary& run, std::string& out, int signal);

// Calls done() every few milliseconds until it holds (true) or
// timeout_seconds pass (false).
bool wait_until(const std::function<bool()>& done, double timeout_seconds = 120);

// A new empty folder below the system's temporary folder.
std::string make_temporary_folder();

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// The names in a folder (hidden ones included), sorted.
std::vector<std::string> folder_entries(const std::string& folder);
