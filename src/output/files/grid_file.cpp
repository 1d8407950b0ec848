#include "output/files/grid_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "cli/printable_path.h"
#include "output/files/path_parts.h"
#include "output/files/unfinished_files.h"

namespace {

enum class name_kind { missing, regular, stream };

struct resolved_name {
  name_kind kind = name_kind::missing;
  std::string path;   // after following symbolic links
  struct stat info{};  // of the regular file
  int error = 0;
};

// Follows symbolic links one by one, so that a link to a file that does
// not exist yet still leads to the name the file will get.
resolved_name resolve_name(const std::string& path) {
  resolved_name name;
  name.path = path;
  struct stat target;
  const bool exists = ::stat(path.c_str(), &target) == 0;
  if (!path.empty() && path.back() == '/') {
    // Only a folder can be meant: the open says why it cannot be written,
    // unless the name before the slash is no folder at all.
    if (!exists && errno != ENOENT) name.error = errno;
    name.kind = name_kind::stream;
    return name;
  }
  // Whatever the name leads to that is not a regular file is written as it
  // is: a FIFO, a device, and a pipe or socket however it is reached (the
  // link /dev/fd/N leads to "pipe:[...]", which is no path).
  if (exists && !S_ISREG(target.st_mode)) {
    name.kind = name_kind::stream;
    return name;
  }
  for (int links = 0;; ++links) {
    struct stat info;
    if (::lstat(name.path.c_str(), &info) != 0) {
      if (errno != ENOENT) name.error = errno;
      // A missing folder is reported when the folder is opened.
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
    if (!link_target(name.path, info.st_size, name.path)) {
      name.error = errno;
      return name;
    }
  }
}

// A socket cannot be opened by its name; one this process holds already
// (handed over as /dev/fd/N, as a shell's process substitution may be) is
// written through a descriptor of its own. Returns -1 (ENXIO) when none is
// held.
int held_socket(const std::string& path) {
  struct stat wanted;
  if (::stat(path.c_str(), &wanted) != 0 || !S_ISSOCK(wanted.st_mode)) {
    errno = ENXIO;
    return -1;
  }
  DIR* descriptors = ::opendir("/proc/self/fd");
  int found = -1;
  while (descriptors != nullptr && found < 0) {
    const dirent* entry = ::readdir(descriptors);
    if (entry == nullptr) break;
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    struct stat held;
    if (*end == '\0' && end != entry->d_name && number != ::dirfd(descriptors) &&
        ::fstat(static_cast<int>(number), &held) == 0 && held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino) {
      found = ::fcntl(static_cast<int>(number), F_DUPFD_CLOEXEC, 0);
    }
  }
  if (descriptors != nullptr) ::closedir(descriptors);
  if (found < 0) errno = ENXIO;
  return found;
}

bool has_capability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective >> (capability % 32) & 1U) != 0;
}

// In a folder with the sticky bit (the system's temporary folder, shared
// folders), only the owner of a file, the folder's owner and a privileged
// user may rename over it; another user may still be allowed to write it.
int sticky_refusal(int folder, const struct stat& file) {
  struct stat info;
  if (::fstat(folder, &info) != 0 || (info.st_mode & S_ISVTX) == 0) return 0;
  const uid_t user = ::geteuid();
  if (file.st_uid == user || info.st_uid == user || has_capability(CAP_FOWNER)) return 0;
  return EPERM;
}

// Renaming needs only the folder's permission; the file's own decides, as
// it would for writing in place, and a sticky folder may forbid the rename.
int replacement_refusal(int folder, const resolved_name& name) {
  if (name.kind != name_kind::regular) return 0;
  if (::faccessat(folder, base_of(name.path).c_str(), W_OK, AT_EACCESS) != 0) return errno;
  return sticky_refusal(folder, name.info);
}

// `.<name>.<digits>.<8 hex digits>.part`, as create_temporary makes them.
bool is_temporary_name(std::string_view entry, std::string_view start) {
  if (entry.substr(0, start.size()) != start) return false;
  entry.remove_prefix(start.size());
  std::size_t digits = 0;
  while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') ++digits;
  if (digits == 0 || entry.size() != digits + 1 + 8 + 5 || entry[digits] != '.') return false;
  for (std::size_t i = digits + 1; i < digits + 9; ++i) {
    const char c = entry[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return entry.substr(digits + 9) == ".part";
}

// The base of a temporary name: room for the suffix within NAME_MAX.
std::string temporary_base(const std::string& final_name) { return final_name.substr(0, 200); }

// The temporary file whose scratch file this is: a library that writes by
// path may keep one beside it, named after it (GDAL's overviews,
// `<temporary name>.ovr.tmp`). Empty for any other name.
std::string_view scratch_owner(std::string_view entry, std::string_view start) {
  const std::size_t part = entry.find(".part.", start.size());
  if (part == std::string_view::npos || part + 6 == entry.size()) return {};
  const std::string_view owner = entry.substr(0, part + 5);
  return is_temporary_name(owner, start) ? owner : std::string_view{};
}

// Removes the temporary files of this name that a killed run left: a live
// writer holds the lock on its own, so a file whose lock can be taken has
// no writer. The name must still lead to the file that was locked. A
// scratch file goes once its temporary file is gone: a live writer's
// temporary file is there before its scratch file and after it.
void remove_abandoned_temporaries(int folder, const std::string& final_name) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;  // a folder the user may not list keeps them
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  // Built by appending: GCC 12 warns falsely (-Wrestrict) of a literal
  // put before a temporary string.
  std::string start = ".";
  start.append(temporary_base(final_name)).append(".");
  std::vector<std::string> scratch_files;
  while (const dirent* entry = ::readdir(entries)) {
    if (!scratch_owner(entry->d_name, start).empty()) scratch_files.emplace_back(entry->d_name);
    if (!is_temporary_name(entry->d_name, start)) continue;
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int held = ::openat(folder, entry->d_name, O_RDONLY | flags);
    if (held < 0) held = ::openat(folder, entry->d_name, O_WRONLY | flags);
    if (held < 0) continue;
    struct stat locked;
    struct stat named;
    if (::fstat(held, &locked) == 0 && S_ISREG(locked.st_mode) && ::flock(held, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == locked.st_dev &&
        named.st_ino == locked.st_ino) {
      ::unlinkat(folder, entry->d_name, 0);
    }
    ::close(held);
  }
  ::closedir(entries);
  for (const std::string& name : scratch_files) {
    const std::string owner(scratch_owner(name, start));
    struct stat info;
    if (::fstatat(folder, owner.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      ::unlinkat(folder, name.c_str(), 0);
    }
  }
}

// Locks a new temporary file for as long as its writer lives. False when
// another run's clean-up took it between its creation and the lock (that
// run removes it). Where the file system has no locks, the file stays
// unlocked, and no other run can take it either.
bool lock_temporary(int folder, const std::string& name, int descriptor) {
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  struct stat held;
  struct stat named;
  return ::fstat(descriptor, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A name of the same folder that no other run picks: "." keeps it out of
// plain listings, the process id and a counter make it unique here, and
// O_EXCL makes sure an existing file is never taken over.
int create_temporary(grid_file& file) {
  static uint64_t counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint64_t tag = (static_cast<uint64_t>(now.tv_nsec) << 16) ^ (++counter * 0x9e3779b97f4a7c15ULL);
    // Formed in one piece: GCC 12 warns falsely (-Wrestrict) of a string
    // appended to a short one.
    const std::string base = temporary_base(file.final_name);
    char name[320];
    std::snprintf(name, sizeof name, ".%s.%ld.%08llx.part", base.c_str(), static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(tag & 0xffffffffULL));
    file.temporary_name = name;
    // The mode is that of a new file (the umask applies); a replaced file's
    // own bits are set afterwards.
    const int descriptor = ::openat(file.folder, file.temporary_name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (lock_temporary(file.folder, file.temporary_name, descriptor)) return descriptor;
    ::close(descriptor);
  }
  errno = EEXIST;
  return -1;
}

bool fail(grid_file& file, int error) {
  file.error = error;
  return false;
}

void close_descriptor(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

// Runs step (the close of a stream) as the completion of the file's slot:
// an interruption either comes before it or names the run's next output
// after it. This thread takes no signal meanwhile, and a handler on
// another thread waits for the end. False when an interruption took the
// slot first (the process is ending).
template <class step_fn>
bool complete(grid_file& file, step_fn step) {
  const sigset_t ending = ending_signals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  const int slot = file.unfinished_slot;
  file.unfinished_slot = -1;
  bool owned = true;
  if (slot >= 0 && !begin_completion(slot)) {
    owned = false;
    if (file.error == 0) file.error = EINTR;
  } else {
    const bool done = step();
    if (slot >= 0) end_completion(slot, done);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return owned;
}

// Where the rename itself reaches the disk; where this fails the file is
// still complete.
void sync_folder(int folder) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  ::fsync(listing);
  ::close(listing);
}

}  // namespace

grid_file::~grid_file() {
  if (descriptor >= 0 || unfinished_slot >= 0 || folder >= 0) discard_grid_file(*this);
}

int replacement_refusal(const std::string& path) {
  const resolved_name name = resolve_name(path);
  if (name.error != 0 || name.kind != name_kind::regular) return 0;
  const int folder = ::open(folder_of(name.path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  const int refusal = sticky_refusal(folder, name.info);
  ::close(folder);
  return refusal;
}

bool open_grid_file(grid_file& file, const std::string& path) {
  if (path.empty()) return fail(file, ENOENT);  // as the system says for an empty name
  const resolved_name name = resolve_name(path);
  if (name.error != 0) return fail(file, name.error);
  // An exit on a failure elsewhere (a grid that cannot be obtained) must
  // not leave a temporary file behind either.
  static const bool removed_at_exit = std::atexit([] { remove_unfinished_files(); }) == 0;
  file.interrupt_line = "interrupted: " + printable_path(path) + " left unchanged\n";
  if (name.kind == name_kind::stream) {
    file.descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.descriptor < 0 && errno == ENXIO) file.descriptor = held_socket(path);
    if (file.descriptor < 0) return fail(file, errno);
    // Registered for its line only: a stream keeps nothing to remove.
    file.unfinished_slot = register_unfinished_file(-1, nullptr, file.interrupt_line.c_str());
    return true;
  }
  const std::string folder_path = folder_of(name.path);
  file.folder = ::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (file.folder < 0) return fail(file, errno);
  file.final_path = name.path;
  file.final_name = base_of(name.path);
  if (const int refusal = replacement_refusal(file.folder, name); refusal != 0) {
    discard_grid_file(file);
    return fail(file, refusal);
  }
  // The temporary name is shortened to fit; the final one must fit as it is,
  // or the rename would fail only after all the work.
  const long longest_name = ::fpathconf(file.folder, _PC_NAME_MAX);
  if (longest_name > 0 && file.final_name.size() > static_cast<std::size_t>(longest_name)) {
    discard_grid_file(file);
    return fail(file, ENAMETOOLONG);
  }
  remove_abandoned_temporaries(file.folder, file.final_name);
  file.descriptor = create_temporary(file);
  if (file.descriptor >= 0) file.lock_descriptor = ::fcntl(file.descriptor, F_DUPFD_CLOEXEC, 0);
  if (file.descriptor < 0 || file.lock_descriptor < 0) {
    int error = errno;
    // A folder that exists but makes no new files is a kernel file system
    // (as /proc), where nothing can be replaced.
    struct stat folder_info;
    if (error == ENOENT && ::fstat(file.folder, &folder_info) == 0 && folder_info.st_nlink > 0) error = EPERM;
    if (file.descriptor >= 0) ::unlinkat(file.folder, file.temporary_name.c_str(), 0);
    file.temporary_name.clear();
    discard_grid_file(file);
    return fail(file, error);
  }
  file.temporary_path = folder_path + "/" + file.temporary_name;
  if (file.temporary_path.size() >= PATH_MAX) {
    file.temporary_path = "/proc/self/fd/" + std::to_string(file.folder) + "/" + file.temporary_name;
  }
  file.unfinished_slot =
      register_unfinished_file(file.folder, file.temporary_name.c_str(), file.interrupt_line.c_str());
  if (file.unfinished_slot < 0 || !removed_at_exit) {
    ::unlinkat(file.folder, file.temporary_name.c_str(), 0);
    discard_grid_file(file);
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
  if (!file.temporary_name.empty() && file.written - file.flushing_from >= flush_step) {
    ::sync_file_range(file.descriptor, file.flushing_from, file.written - file.flushing_from, SYNC_FILE_RANGE_WRITE);
    file.flushing_from = file.written;
  }
  return true;
}

void lend_grid_file_lock(grid_file& file) {
  if (file.lock_descriptor >= 0) ::flock(file.lock_descriptor, LOCK_UN);
}

bool take_back_grid_file_lock(grid_file& file) {
  if (file.lock_descriptor < 0 || lock_temporary(file.folder, file.temporary_name, file.lock_descriptor)) return true;
  if (file.error == 0) file.error = EBUSY;
  return false;
}

bool finish_grid_file(grid_file& file) {
  if (file.temporary_name.empty()) {
    complete(file, [&file] {
      if (file.descriptor >= 0) {
        const int result = ::close(file.descriptor);
        file.descriptor = -1;
        if (result != 0 && file.error == 0) file.error = errno;
      }
      return file.error == 0;
    });
    close_descriptor(file.descriptor);
    file.finished = file.error == 0;
    return file.finished;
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
  file.finished = true;
  return true;
}

bool place_grid_files(const std::vector<grid_file*>& files) {
  // A stream was done when it was finished; only files are renamed.
  std::vector<grid_file*> renamed;
  std::vector<int> slots;
  for (grid_file* file : files) {
    if (file->temporary_name.empty() || file->unfinished_slot < 0) continue;
    renamed.push_back(file);
    slots.push_back(file->unfinished_slot);
  }
  const sigset_t ending = ending_signals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  if (!begin_completions(slots.data(), static_cast<int>(slots.size()))) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    for (grid_file* file : renamed) {
      file->unfinished_slot = -1;
      if (file->error == 0) file->error = EINTR;
      close_descriptor(file->lock_descriptor);
      file->folder = -1;  // the remover may still be using it; the process is ending
    }
    return false;
  }
  // The lock of each is held until its rename is done: a file is never
  // without its writer's lock while it has its temporary name.
  bool failed = false;
  for (grid_file* file : renamed) {
    bool placed = false;
    if (!failed) {
      placed = ::renameat(file->folder, file->temporary_name.c_str(), file->folder, file->final_name.c_str()) == 0;
      if (!placed) {
        file->error = errno;
        failed = true;
      }
    }
    if (!placed) ::unlinkat(file->folder, file->temporary_name.c_str(), 0);
    end_completion(file->unfinished_slot, placed);
    file->unfinished_slot = -1;
    close_descriptor(file->lock_descriptor);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  for (grid_file* file : renamed) {
    if (file->error == 0) sync_folder(file->folder);
    close_descriptor(file->folder);
  }
  for (grid_file* file : files) {
    if (file->error != 0) return false;
  }
  return true;
}

bool close_grid_file(grid_file& file) {
  if (!file.finished && !finish_grid_file(file)) return false;
  return place_grid_files({&file});
}

void discard_grid_file(grid_file& file) {
  close_descriptor(file.descriptor);
  bool owned = true;
  if (file.unfinished_slot >= 0) {
    owned = release_unfinished_file(file.unfinished_slot);
    if (owned && !file.temporary_name.empty()) ::unlinkat(file.folder, file.temporary_name.c_str(), 0);
    file.unfinished_slot = -1;
  }
  close_descriptor(file.lock_descriptor);
  if (owned) {
    close_descriptor(file.folder);
  } else {
    file.folder = -1;  // the remover may still be using it; the process is ending
  }
}
