#include "output/grid_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool open_grid_file(grid_file& file, const std::string& path) {
  file.descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file.descriptor < 0) file.error = errno;
  return file.descriptor >= 0;
}

bool write_grid_bytes(grid_file& file, std::string_view bytes) {
  if (file.error != 0) return false;
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      file.error = written < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool close_grid_file(grid_file& file) {
  if (file.descriptor < 0) return file.error == 0;
  const int result = ::close(file.descriptor);
  file.descriptor = -1;
  if (result != 0 && file.error == 0) file.error = errno;
  return file.error == 0;
}
