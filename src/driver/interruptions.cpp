#include "driver/interruptions.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <deque>
#include <exception>
#include <new>
#include <typeinfo>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/printable_path.h"
#include "output/files/unfinished_files.h"

namespace {

// The lines stay where they are for the whole run: a handler may be
// reading one. Made on first use, not before main: with no memory at all a
// run must still be able to say so.
std::deque<std::string>& lines() {
  static std::deque<std::string> made;
  return made;
}

std::atomic<bool> dots_line_open{false};
std::atomic<bool> handling{false};

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};

// The message, assembled before it is written in one piece: a pipe takes
// a piece of up to PIPE_BUF bytes whole or not at all.
char message[16384];

void append(std::size_t& used, const char* text) {
  const std::size_t length = std::strlen(text);
  if (used + length >= sizeof message) return;  // a line that does not fit is left out
  std::memcpy(message + used, text, length);
  used += length;
}

// Writes the message to standard output without ever waiting for its
// reader: a pipe or a terminal is reached through a new open file
// description that does not wait (the run's own one is shared with the
// shell and must stay as it is), a socket by a send that does not wait, a
// file as it is. What cannot be written at once is dropped.
void write_without_waiting(const char* text, std::size_t length) {
  struct stat info;
  if (::fstat(STDOUT_FILENO, &info) != 0) return;
  if (S_ISSOCK(info.st_mode)) {
    while (length > 0) {
      const ssize_t n = ::send(STDOUT_FILENO, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) return;
      text += n;
      length -= static_cast<std::size_t>(n);
    }
    return;
  }
  int console = STDOUT_FILENO;
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    console = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (console < 0) return;
  }
  while (length > 0) {
    const ssize_t n = ::write(console, text, length);
    if (n <= 0) break;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
  if (console != STDOUT_FILENO) ::close(console);
}

// Ends the process with the signal's own default action.
[[noreturn]] void end_by(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action ends the process
}

// Only async-signal-safe calls: atomics, unlinkat, fstat, open, write,
// send, sigaction, raise, _exit.
void on_interruption(int signal) {
  if (handling.exchange(true)) {
    for (;;) ::pause();  // the first handler ends the process
  }
  remove_unfinished_files();  // first: the names are free before anything may wait
  const char* removal[16];
  const int count = removal_lines(removal, 16);
  std::size_t used = 0;
  if (dots_line_open.load()) append(used, "\n");
  for (int i = 0; i < count; ++i) append(used, removal[i]);
  write_without_waiting(message, used);
  if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) ::_exit(128 + signal);
  end_by(signal);
}

// A fault is no interruption: the files go, and the default action (a core
// where allowed) tells the rest.
void on_fault(int signal) {
  if (!handling.exchange(true)) remove_unfinished_files();
  end_by(signal);
}

// Once the process is ending, the lines are no longer there to be shown.
void stop_handling() {
  const sigset_t ending = ending_signals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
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
  remove_unfinished_files();
  ::_exit(1);
}

// True when the signal was set to be ignored before the program started.
bool ignored_at_start(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The sanitizers report faults from handlers of their own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool handle_faults = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool handle_faults = false;
#else
constexpr bool handle_faults = true;
#endif
#else
constexpr bool handle_faults = true;
#endif

}  // namespace

void handle_memory_exhaustion() { std::set_terminate(on_terminate); }

void set_dots_line_open(bool open) { dots_line_open.store(open); }

bool dots_line_is_open() { return dots_line_open.load(); }

void handle_interruptions(const std::vector<std::string>& outputs) {
  std::vector<const char*> output_lines;
  for (const std::string& name : outputs) {
    lines().push_back("interrupted: " + printable_path(name) + " left unchanged\n");
    output_lines.push_back(lines().back().c_str());
  }
  set_output_lines(output_lines.data(), static_cast<int>(output_lines.size()));
  // Registered after the lines exist, so it runs before they are destroyed.
  std::atexit(stop_handling);
  struct sigaction action {};
  // One handler at a time on each thread; and a line written to the
  // terminal from the background must not stop the run (SIGTTOU) before
  // it ends.
  action.sa_mask = ending_signals();
  sigaddset(&action.sa_mask, SIGTTOU);
  action.sa_handler = on_interruption;
  const sigset_t ending = ending_signals();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&ending, signal) == 1 && !ignored_at_start(signal)) ::sigaction(signal, &action, nullptr);
  }
  if (!handle_faults) return;
  action.sa_handler = on_fault;
  for (const int signal : fault_signals) {
    if (!ignored_at_start(signal)) ::sigaction(signal, &action, nullptr);
  }
}
