#include <alloca.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "driver/interruptions.h"
#include "driver/console_run.h"
#include "memory/address_space.h"

namespace {

// A standard descriptor that was closed when the process started would be
// the first one the run opens, and the grid file would then receive the
// console text: each is held by /dev/null instead.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_device = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_device >= 0 && null_device != fd) ::close(null_device);  // only the lowest free one is wanted
    }
  }
}

// The main thread's stack grows as it is used, and each new page takes
// address space: under a limit the growth fails where the run gave the last
// room away, a SIGSEGV (Eigen's blocks alone take 128 KiB of it). Grown once
// here, to what the deepest call needs, it stays.
constexpr std::size_t main_stack_use = std::size_t{1} << 20;

[[gnu::noinline]] void grow_main_stack() {
  if (!address_space_available(2 * main_stack_use)) return;  // the run fails for want of memory anyway
  volatile char* stack = static_cast<char*>(alloca(main_stack_use));
  for (std::size_t at = 0; at < main_stack_use; at += 4096) stack[at] = 0;
}

// Under a limit on the address space every thread that allocates would
// reserve an arena of its own, 64 MiB of address space it hardly uses, and
// only where that much is left: more room could then fail where less did
// not. One arena serves every thread instead; and the stack is grown first.
void fit_to_address_space_limit() {
  if (!address_space_limited()) return;
  ::mallopt(M_ARENA_MAX, 1);
  grow_main_stack();
}

// An ensemble keeps every realization's finished files open (their folder
// and their lock) until all are put in place together: the descriptors the
// system allows this process, not only the first thousand.
void allow_all_descriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  hold_standard_descriptors();
  allow_all_descriptors();
  fit_to_address_space_limit();
  // A reader that quit (the console's pipe, a FIFO output) and a file size
  // limit become write errors that the run reports, not deaths by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  handle_memory_exhaustion();
  const int status = run_randgrid(argc, argv);
  std::fflush(stdout);
  return status;
}
