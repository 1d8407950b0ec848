#include "output/files/name_clashes.h"

#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "cli/printable_path.h"
#include "output/files/path_parts.h"

namespace {

// What a name leads to: an existing file by its device and inode, or the
// name a new file would be given, in its folder's real spelling.
struct destination {
  std::string spelled;
  bool exists = false;
  bool null_device = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string resolved;
};

// The name a new file gets: the symbolic links of the last part followed
// one by one (a link may lead to a file not made yet), then the folder's
// real path. A folder that does not exist keeps its spelling: the output
// cannot be opened anyway, and that is said when it is.
std::string new_file_name(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (!link_target(path, info.st_size, path)) break;
  }
  char real[PATH_MAX];
  const std::string folder = folder_of(path);
  if (::realpath(folder.c_str(), real) == nullptr) return path;
  const std::string resolved_folder = real;
  return (resolved_folder == "/" ? "" : resolved_folder) + "/" + base_of(path);
}

destination destination_of(const std::string& path) {
  destination d;
  d.spelled = path;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    d.exists = true;
    d.null_device = S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
    d.device = info.st_dev;
    d.inode = info.st_ino;
  } else {
    d.resolved = new_file_name(path);
  }
  return d;
}

bool same_file(const destination& a, const destination& b) {
  if (a.null_device || b.null_device) return false;
  if (a.spelled == b.spelled) return true;
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  return a.resolved == b.resolved;
}

std::string clash_line(const named_file& output, const named_file& other) {
  return "cannot write " + std::string(output.what) + " \"" + printable_path(output.path) + "\": it is the " +
         other.what + "\n";
}

}  // namespace

std::string name_clash(const std::vector<named_file>& outputs, const std::vector<named_file>& inputs) {
  std::vector<destination> earlier;
  std::vector<destination> read;
  for (const named_file& input : inputs) read.push_back(destination_of(input.path));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    earlier.push_back(destination_of(outputs[i].path));
    if (outputs[i].path.empty()) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (!outputs[j].path.empty() && same_file(earlier[i], earlier[j])) return clash_line(outputs[i], outputs[j]);
    }
    // An input that is not there is reported as unreadable, not as a clash.
    for (std::size_t j = 0; j < inputs.size(); ++j) {
      if (read[j].exists && same_file(earlier[i], read[j])) return clash_line(outputs[i], inputs[j]);
    }
  }
  return {};
}
