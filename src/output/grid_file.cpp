#include "output/grid_file.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/printable_path.h"
#include "output/unfinished_files.h"

namespace {

enum class name_kind { missing, regular, stream };

struct resolved_name {
  name_kind kind = name_kind::missing;
  std::string path;   // after following symbolic links
  struct stat info{};  // of the regular file
  int error = 0;
};

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links one by one, so that a link to a file that does
// not exist yet still leads to the name the file will get.
resolved_name resolve_name(const std::string& path) {
  resolved_name name;
  name.path = path;
  for (int links = 0;; ++links) {
    if (!name.path.empty() && name.path.back() == '/') {
      name.kind = name_kind::stream;  // only a folder can be meant: the open says why it cannot be written
      return name;
    }
    struct stat info;
    if (::lstat(name.path.c_str(), &info) != 0) {
      if (errno != ENOENT) name.error = errno;
      // A missing folder is reported when the temporary file is made.
      name.kind = name_kind::missing;
      return name;
    }
    if (S_ISREG(info.st_mode)) {
      name.kind = name_kind::regular;
      name.info = info;
      return name;
    }
    if (!S_ISLNK(info.st_mode)) {
      name.kind = name_kind::stream;
      return name;
    }
    if (links == 40) {  // the system's own limit on a chain of links
      name.error = ELOOP;
      return name;
    }
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(name.path.c_str(), target.data(), target.size());
    if (length < 0) {
      name.error = errno;
      return name;
    }
    target.resize(static_cast<std::size_t>(length));
    name.path = target.front() == '/' ? target : folder_of(name.path) + "/" + target;
  }
}

// A name of the same folder that no other run picks: "." keeps it out of
// plain listings, the process id and a counter make it unique here, and
// O_EXCL makes sure an existing file is never taken over.
int create_temporary(const std::string& final_path, std::string& temporary_path) {
  static uint64_t counter = 0;
  const std::string base = base_of(final_path).substr(0, 200);  // room for the suffix within NAME_MAX
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint64_t tag = (static_cast<uint64_t>(now.tv_nsec) << 16) ^ (++counter * 0x9e3779b97f4a7c15ULL);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%08llx.part", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(tag & 0xffffffffULL));
    temporary_path = folder_of(final_path) + "/." + base + suffix;
    // The mode is that of a new file (the umask applies); a replaced file's
    // own bits are set afterwards.
    const int descriptor =
        ::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  errno = EEXIST;
  return -1;
}

bool fail(grid_file& file, int error) {
  file.error = error;
  return false;
}

void sync_folder(const std::string& path) {
  const int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ::fsync(folder);  // the rename itself reaches the disk; where this fails the file is still complete
  ::close(folder);
}

}  // namespace

grid_file::~grid_file() {
  if (descriptor >= 0 || unfinished_slot >= 0) discard_grid_file(*this);
}

bool open_grid_file(grid_file& file, const std::string& path) {
  if (path.empty()) return fail(file, ENOENT);  // as the system says for an empty name
  const resolved_name name = resolve_name(path);
  if (name.error != 0) return fail(file, name.error);
  // An exit on a failure elsewhere (a grid that cannot be obtained) must
  // not leave a temporary file behind either.
  static const bool removed_at_exit = std::atexit([] { remove_unfinished_files(-1); }) == 0;
  file.interrupt_line = "interrupted: " + printable_path(path) + " left unchanged\n";
  if (name.kind == name_kind::stream) {
    file.descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.descriptor < 0) return fail(file, errno);
    // Registered for its line only: a stream keeps nothing to remove.
    file.unfinished_slot = register_unfinished_file(nullptr, file.interrupt_line.c_str());
    return true;
  }
  // Renaming needs only the folder's permission; the file's own decides, as
  // it would for writing in place.
  if (name.kind == name_kind::regular && ::faccessat(AT_FDCWD, name.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return fail(file, errno);
  }
  // The temporary name is shortened to fit; the final one must fit as it is,
  // or the rename would fail only after all the work.
  const long longest_name = ::pathconf(folder_of(name.path).c_str(), _PC_NAME_MAX);
  if (longest_name > 0 && base_of(name.path).size() > static_cast<std::size_t>(longest_name)) {
    return fail(file, ENAMETOOLONG);
  }
  file.final_path = name.path;
  file.descriptor = create_temporary(file.final_path, file.temporary_path);
  if (file.descriptor < 0) {
    file.temporary_path.clear();
    return fail(file, errno);
  }
  file.unfinished_slot = register_unfinished_file(file.temporary_path.c_str(), file.interrupt_line.c_str());
  if (file.unfinished_slot < 0 || !removed_at_exit) {
    discard_grid_file(file);
    ::unlink(file.temporary_path.c_str());
    return fail(file, EMFILE);
  }
  if (name.kind == name_kind::regular) {
    // Owner first: a change of owner clears the set-id bits.
    if (name.info.st_uid != ::geteuid() || name.info.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(file.descriptor, name.info.st_uid, name.info.st_gid);
    }
    if (::fchmod(file.descriptor, name.info.st_mode & 07777) != 0) {
      const int error = errno;
      discard_grid_file(file);
      return fail(file, error);
    }
  }
  return true;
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
    file.written += written;
  }
  // The temporary file goes to the disk before its rename; sending each
  // few MB on as they come lets the disk work while later rows are still
  // computed and formatted, so that the final flush waits for little.
  // Advice only: where it fails, the final flush does all the work.
  constexpr long long flush_step = 1 << 21;
  if (!file.temporary_path.empty() && file.written - file.flushing_from >= flush_step) {
    ::sync_file_range(file.descriptor, file.flushing_from, file.written - file.flushing_from, SYNC_FILE_RANGE_WRITE);
    file.flushing_from = file.written;
  }
  return true;
}

bool close_grid_file(grid_file& file) {
  if (file.temporary_path.empty()) {
    if (file.unfinished_slot >= 0) release_unfinished_file(file.unfinished_slot);
    file.unfinished_slot = -1;
    if (file.descriptor < 0) return file.error == 0;
    const int result = ::close(file.descriptor);
    file.descriptor = -1;
    if (result != 0 && file.error == 0) file.error = errno;
    return file.error == 0;
  }
  if (file.error == 0 && ::fsync(file.descriptor) != 0) file.error = errno;
  if (file.descriptor >= 0) {
    const int result = ::close(file.descriptor);
    file.descriptor = -1;
    if (result != 0 && file.error == 0) file.error = errno;
  }
  if (file.error != 0) {
    discard_grid_file(file);
    return false;
  }
  // The rename and the slot's release happen together for an interruption:
  // this thread takes no signal in between, and a handler on another thread
  // waits for the release.
  sigset_t interruptions;
  sigset_t previous;
  sigemptyset(&interruptions);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interruptions, signal);
  pthread_sigmask(SIG_BLOCK, &interruptions, &previous);
  const int slot = file.unfinished_slot;
  file.unfinished_slot = -1;
  if (!begin_completion(slot)) {
    file.error = EINTR;  // an interruption removed the file; the process is ending
  } else {
    if (::rename(file.temporary_path.c_str(), file.final_path.c_str()) != 0) {
      file.error = errno;
      ::unlink(file.temporary_path.c_str());
    }
    end_completion(slot);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (file.error == 0) sync_folder(file.final_path);
  return file.error == 0;
}

void discard_grid_file(grid_file& file) {
  if (file.descriptor >= 0) {
    ::close(file.descriptor);
    file.descriptor = -1;
  }
  if (file.unfinished_slot >= 0) {
    if (release_unfinished_file(file.unfinished_slot) && !file.temporary_path.empty()) {
      ::unlink(file.temporary_path.c_str());
    }
    file.unfinished_slot = -1;
  }
}
