#include "driver/interruptions.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <typeinfo>
#include <deque>
#include <unistd.h>

#include "cli/printable_path.h"
#include "output/unfinished_files.h"

namespace {

// Lines are only appended: a handler may be reading an earlier one. Made
// on first use, not before main: with no memory at all a run must still be
// able to say so.
std::deque<std::string>& lines() {
  static std::deque<std::string> made;
  return made;
}

std::atomic<const char*> next_output_line{nullptr};
std::atomic<bool> dots_line_open{false};
std::atomic<bool> handling{false};

// Only async-signal-safe calls: atomics, unlink, write, _exit.
void on_interruption(int signal) {
  if (handling.exchange(true)) {
    for (;;) ::pause();  // the first handler ends the process
  }
  if (dots_line_open.load()) write_whole_text(STDOUT_FILENO, "\n");
  if (remove_unfinished_files(STDOUT_FILENO) == 0) {
    if (const char* line = next_output_line.load()) write_whole_text(STDOUT_FILENO, line);
  }
  ::_exit(128 + signal);
}

// Once the process is ending, the lines are no longer there to be shown.
void stop_handling() {
  sigset_t interruptions;
  sigemptyset(&interruptions);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interruptions, signal);
  pthread_sigmask(SIG_BLOCK, &interruptions, nullptr);
}

// With no memory left even the exception that reports it cannot be made,
// and a helper thread cannot hand one on: either way the run ends here, as
// any other allocation failure ends it. Any other reason keeps the usual
// abort, which shows a fault.
void on_terminate() {
  const std::type_info* thrown = abi::__cxa_current_exception_type();
  bool out_of_memory = false;
  if (thrown != nullptr) {
    out_of_memory = *thrown == typeid(std::bad_alloc) || *thrown == typeid(std::bad_array_new_length);
  } else {
    void* probe = std::malloc(4096);
    out_of_memory = probe == nullptr;
    std::free(probe);
  }
  if (!out_of_memory) std::abort();
  std::fflush(stdout);
  if (dots_line_open.load()) write_whole_text(STDOUT_FILENO, "\n");
  write_whole_text(STDOUT_FILENO, "memory allocation error\n");
  remove_unfinished_files(-1);
  ::_exit(1);
}

}  // namespace

void set_next_output(const std::string& name) {
  if (name.empty()) {
    next_output_line.store(nullptr);
    return;
  }
  lines().push_back("interrupted: " + printable_path(name) + " left unchanged\n");
  next_output_line.store(lines().back().c_str());
}

void handle_memory_exhaustion() { std::set_terminate(on_terminate); }

void set_dots_line_open(bool open) { dots_line_open.store(open); }

bool dots_line_is_open() { return dots_line_open.load(); }

void handle_interruptions(const std::string& name) {
  set_next_output(name);
  // Registered after the lines exist, so it runs before they are destroyed.
  std::atexit(stop_handling);
  struct sigaction action {};
  action.sa_handler = on_interruption;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
