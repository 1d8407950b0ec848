#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "driver/interruptions.h"
#include "driver/console_run.h"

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

}  // namespace

int main(int argc, char** argv) {
  hold_standard_descriptors();
  // A reader that quit (the console's pipe, a FIFO output) and a file size
  // limit become write errors that the run reports, not deaths by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  handle_memory_exhaustion();
  const int status = run_randgrid(argc, argv);
  std::fflush(stdout);
  return status;
}
