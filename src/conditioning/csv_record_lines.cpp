#include "conditioning/csv_record_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool csv_record_lines(const std::string& path, std::vector<long long>& lines, std::string& reason,
                      long long* nul_line) {
  lines.clear();
  if (nul_line != nullptr) *nul_line = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  long long line = 1;
  bool in_record = false;
  bool quoted = false;  // an odd count of quotes so far: the line end is part of a value
  int c = std::getc(file);
  while (c != EOF) {
    if (c == '\n' || c == '\r') {
      const int next = std::getc(file);
      // The other character of a two-character line end belongs to it.
      c = (next == '\n' || next == '\r') && next != c ? std::getc(file) : next;
      if (!quoted) in_record = false;
      ++line;
      continue;
    }
    if (!in_record) {
      in_record = true;
      lines.push_back(line);
    }
    if (c == '"') quoted = !quoted;
    if (c == '\0' && nul_line != nullptr && *nul_line == 0) *nul_line = line;
    c = std::getc(file);
  }
  const bool read = std::ferror(file) == 0;
  const int error = errno;
  std::fclose(file);
  if (!read) reason = std::strerror(error);
  return read;
}
