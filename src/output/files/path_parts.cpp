/*
 * Splits a path into its folder and final name by its last slash, and resolves one symbolic link's
 * target against the link's folder.
 */
#include "output/files/path_parts.h"

#include <unistd.h>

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

bool link_target(const std::string& path, long long size, std::string& target) {
  // The buffer is one byte longer than the length lstat gives; with no length known, it holds 256
  // bytes.
  std::string text(static_cast<std::size_t>(size > 0 ? size : 255) + 1, '\0');
  const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
  if (length < 0) return false;
  text.resize(static_cast<std::size_t>(length));
  // A relative target "b" of link "dir/a" becomes "dir/b"; of link "a", "./b".
  target = !text.empty() && text.front() == '/' ? text : folder_of(path) + "/" + text;
  return true;
}
