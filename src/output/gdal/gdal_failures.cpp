#include "output/gdal/gdal_failures.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include <unistd.h>

#include "cli/printable_path.h"
#include "output/files/unfinished_files.h"

namespace {

// The scope in force; outputs are made one at a time. Outside every scope
// the handler stays, and drops what GDAL says.
std::atomic<gdal_failures*> active{nullptr};

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the reason starts in one of GDAL's messages: libtiff names its own
// function first ("_tiffWriteProc:No space left on device"), and GDAL's
// checked allocations their source line ("./gcore/x.cpp, 258: cannot
// allocate 5120000 bytes"). The reason alone is what a user can act on.
std::size_t reason_start(const char* message) {
  std::size_t tag_end = 0;
  while (is_name_character(message[tag_end])) ++tag_end;
  if (tag_end > 0 && message[tag_end] == ':' && message[tag_end + 1] != ' ' && message[tag_end + 1] != '\0') {
    return tag_end + 1;
  }
  const char* place = std::strstr(message, ", ");
  if (place == nullptr || place == message) return 0;
  for (const char* c = message; c < place; ++c) {
    if (*c == ' ') return 0;
  }
  const char* digits = place + 2;
  const char* end = digits;
  while (*end >= '0' && *end <= '9') ++end;
  if (end == digits || end[0] != ':' || end[1] != ' ') return 0;
  return static_cast<std::size_t>(end + 2 - message);
}

// GDAL's message as the end of one console line. Its own line breaks
// become blanks; what else it holds may be the user's text (the crs=
// definition, a path), escaped as every such text is.
std::string message_on_one_line(std::string line) {
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return printable_path(line);
}

// The same line where no memory is left to escape it: written in pieces
// of a fixed buffer, each byte that is not printable ASCII shown as '?'.
void write_plain_line(const char* message) {
  std::size_t length = std::strlen(message);
  while (length > 0 && (message[length - 1] == ' ' || message[length - 1] == '\n' || message[length - 1] == '\r')) {
    --length;
  }
  char piece[256];
  for (std::size_t done = 0; done < length;) {
    std::size_t n = 0;
    for (; n + 1 < sizeof piece && done < length; ++n, ++done) {
      const auto c = static_cast<unsigned char>(message[done]);
      piece[n] = c == '\n' || c == '\r' ? ' ' : (c < 0x20 || c >= 0x7f ? '?' : static_cast<char>(c));
    }
    piece[n] = '\0';
    write_whole_text(STDOUT_FILENO, piece);
  }
}

// The run cannot go on: GDAL aborts after a fatal error, and after some
// allocations that fail (GDAL 3.6's overviews) it goes on to write through
// the null pointer. The run ends first, the way every other failure ends
// it: the unfinished outputs removed, one line, exit status 1. Memory may
// be what ran out: the line is escaped only if that can be had.
[[noreturn]] void end_run(const gdal_failures& scope, const char* message) {
  std::fflush(stdout);
  remove_unfinished_files();
  write_whole_text(STDOUT_FILENO, scope.fatal_line.c_str());
  if (message != nullptr) {
    message += reason_start(message);
    try {
      write_whole_text(STDOUT_FILENO, message_on_one_line(message).c_str());
    } catch (const std::bad_alloc&) {
      write_plain_line(message);
    }
  }
  write_whole_text(STDOUT_FILENO, "\n");
  ::_exit(1);
}

void CPL_STDCALL record_error(CPLErr level, CPLErrorNum number, const char* message) {
  if (level != CE_Failure && level != CE_Fatal) return;
  gdal_failures* scope = active.load();
  if (scope == nullptr) return;
  if (level == CE_Fatal || number == CPLE_OutOfMemory) end_run(*scope, message);
  const std::lock_guard<std::mutex> lock(scope->guard);
  if (scope->failed) return;
  scope->failed = true;
  scope->first = message != nullptr ? message : "";
}

}  // namespace

gdal_failures::gdal_failures(const gdal_functions& library, std::string fatal_line)
    : gdal(library), fatal_line(std::move(fatal_line)) {
  active = this;
  gdal.CPLErrorReset();
  gdal.CPLSetErrorHandlerEx(record_error, nullptr);
}

gdal_failures::~gdal_failures() { active = nullptr; }

bool gdal_failures::any() const {
  const std::lock_guard<std::mutex> lock(guard);
  return failed;
}

std::string gdal_failures::first_message(const char* fallback) const {
  const std::lock_guard<std::mutex> lock(guard);
  if (!failed || first.empty()) return fallback;
  return message_on_one_line(first.substr(reason_start(first.c_str())));
}
