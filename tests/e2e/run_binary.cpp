/*
 * Starts the randgrid binary, or another program, in a forked child whose console goes to pipes,
 * and collects what it prints. run_randgrid_binary runs the child to the end: it polls both pipes
 * until they close, and kills the child once the deadline passes. start_randgrid_binary leaves the
 * child running with a one-page standard output pipe. read_output_until,
 * signal_with_empty_console, finish_run and wait_for_end then act on the returned running_binary.
 * Its wait_status field is shared: a status stored by one call stops finish_run from reaping the
 * child a second time.
 */
#include "run_binary.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

// One read of up to 64 KiB; end of file or an error marks the stream closed, so callers repeat
// until open is false.
void drain(int fd, std::string& into, bool& open) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else {
    open = false;
  }
}

// In a forked child: runs argv[0] with argv as its arguments (looked up on
// PATH when it has no slash, as a wrapper may be); exits with 127 when it
// cannot. Obtains no memory: the child may already be under a limit its
// parent's heap exceeds.
[[noreturn]] void exec_words(char* const* argv) {
  ::execvp(argv[0], argv);
  ::_exit(127);
}

}  // namespace

run_result run_randgrid_binary(const std::vector<std::string>& args, const run_options& options) {
  // Everything the child needs is made before it starts: after setrlimit
  // it could not obtain it.
  std::vector<std::string> words(options.wrapper);
  // The wrapper words come first, so the wrapper gets the binary's path as its own argument.
  words.push_back(options.binary.empty() ? std::string(RANDGRID_BINARY) : options.binary);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into words, so words must not grow or change after this point.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A copy, because putenv makes the string itself part of the environment, so it must outlive the
  // exec.
  std::vector<std::string> environment(options.environment);
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (!options.stdout_path.empty()) {
      // A relative path is joined to folder because the chdir comes later: folder "/tmp/x" and
      // "g.txt" give "/tmp/x/g.txt".
      const std::string path = options.stdout_path[0] == '/' ? options.stdout_path : options.folder + "/" + options.stdout_path;
      const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Setup failures exit with 126, which keeps them apart from the 127 of a failed exec.
      if (file < 0 || ::dup2(file, 1) < 0) ::_exit(126);
      ::close(file);
    }
    if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(126);
    for (std::string& entry : environment) ::putenv(entry.data());  // may grow environ: before the limits
    if (options.address_space > 0) {
      const rlimit limit{static_cast<rlim_t>(options.address_space), static_cast<rlim_t>(options.address_space)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_size > 0) {
      // Ignored, the signal would kill the run; the write then fails with
      // EFBIG as on a quota. The disposition survives exec.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(options.file_size), static_cast<rlim_t>(options.file_size)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // This runs after the dup2 calls, so closing 1 really leaves the run without standard output.
    for (const int fd : options.closed_descriptors) ::close(fd);
    if (options.descriptor_3 >= 0 && ::dup2(options.descriptor_3, 3) != 3) ::_exit(126);
    exec_words(argv.data());
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  run_result result;
  bool out_open = true;
  bool err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_seconds);
  bool killed = false;
  while (out_open || err_open) {
    // A negative descriptor makes poll skip that entry, so a stream that has ended is not polled
    // again.
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    // The 200 ms wait lets the deadline be checked even while the child prints nothing.
    const int ready = ::poll(fds, 2, 200);
    if (ready > 0) {
      if (fds[0].revents != 0) drain(out_pipe[0], result.out, out_open);
      if (fds[1].revents != 0) drain(err_pipe[0], result.err, err_open);
    }
    // After the kill the loop goes on until both pipes report end of file, so output written
    // before the kill is kept.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      killed = true;
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A run killed by SIGKILL gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

running_binary start_randgrid_binary(const std::vector<std::string>& args, const std::string& folder,
                                     const std::vector<int>& ignored) {
  std::vector<std::string> words = {RANDGRID_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  // On Linux, F_SETPIPE_SZ returns the size actually set; any size other than one page throws,
  // because callers rely on a writer that blocks soon.
  if (::fcntl(out_pipe[0], F_SETPIPE_SZ, 4096) != 4096) throw std::runtime_error("F_SETPIPE_SZ");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::dup2(out_pipe[1], 1);
    const int null_device = ::open("/dev/null", O_WRONLY);
    ::dup2(null_device, 2);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    for (const int signal : ignored) ::signal(signal, SIG_IGN);  // the disposition survives exec
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    exec_words(argv.data());
  }
  ::close(out_pipe[1]);
  // The caller owns out and closes it through finish_run, or closes it itself and sets it to -1.
  return {child, out_pipe[0]};
}

bool read_output_until(running_binary& run, std::string& out, const std::string& text) {
  // A byte at a time: nothing beyond the text is taken from the pipe.
  while (out.size() < text.size() || out.compare(out.size() - text.size(), text.size(), text) != 0) {
    char byte = 0;
    // read returns 0 at end of file and -1 on error; both count as the output ending.
    if (::read(run.out, &byte, 1) != 1) return false;
    out += byte;
  }
  return true;
}

int finish_run(running_binary& run, std::string& out) {
  if (run.out >= 0) {
    bool open = true;
    while (open) drain(run.out, out, open);
    ::close(run.out);
    run.out = -1;
  }
  // A status already stored by wait_for_end is reused, so the child is not reaped twice.
  if (run.wait_status == -1) ::waitpid(run.pid, &run.wait_status, 0);
  const int status = run.wait_status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool wait_until(const std::function<bool()>& done, double timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // 5,000,000 ns is a pause of 5 ms.
    const timespec pause{0, 5000000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

int wait_for_end(running_binary& run, double timeout_seconds) {
  // With WNOHANG, waitpid returns the pid only once the run has ended, and it stores the status in
  // run.wait_status.
  const bool ended = wait_until([&] { return ::waitpid(run.pid, &run.wait_status, WNOHANG) == run.pid; },
                                timeout_seconds);
  if (!ended) {
    ::kill(run.pid, SIGKILL);
    ::waitpid(run.pid, &run.wait_status, 0);
  }
  const int status = run.wait_status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void signal_with_empty_console(running_binary& run, std::string& out, int signal) {
  int status = 0;
  // WUNTRACED makes waitpid report the stop, so the child is known to be stopped before its pipe
  // is emptied.
  if (::kill(run.pid, SIGSTOP) != 0 || ::waitpid(run.pid, &status, WUNTRACED) != run.pid || !WIFSTOPPED(status)) {
    throw std::runtime_error("the run could not be stopped");
  }
  // Non-blocking, so the read loop ends with EAGAIN once the pipe is empty instead of waiting on a
  // stopped writer.
  const int flags = ::fcntl(run.out, F_GETFL);
  ::fcntl(run.out, F_SETFL, flags | O_NONBLOCK);
  char buffer[65536];
  for (ssize_t n; (n = ::read(run.out, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::fcntl(run.out, F_SETFL, flags);
  ::kill(run.pid, signal);
  ::kill(run.pid, SIGCONT);
}

std::string make_temporary_folder() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, and the result is the folder's path.
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/randgrid-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string.
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list.
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // Sorted, so tests can compare against fixed lists whatever order readdir uses.
  std::sort(names.begin(), names.end());
  return names;
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling link still counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}
