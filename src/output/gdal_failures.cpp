#include "output/gdal_failures.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include <unistd.h>

#include "cli/printable_path.h"
#include "output/unfinished_files.h"

namespace {

// The scope in force; outputs are made one at a time. Outside every scope
// the handler stays, and drops what GDAL says.
std::atomic<gdal_failures*> active{nullptr};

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

void CPL_STDCALL record_error(CPLErr level, CPLErrorNum, const char* message) {
  if (level != CE_Failure && level != CE_Fatal) return;
  gdal_failures* scope = active.load();
  if (scope == nullptr) return;
  if (level == CE_Fatal) {
    std::fflush(stdout);
    remove_unfinished_files();
    const std::string line = scope->fatal_line + message_on_one_line(message != nullptr ? message : "") + "\n";
    write_whole_text(STDOUT_FILENO, line.c_str());
    ::_exit(1);
  }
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
  std::string line = first;
  // libtiff names its own function first ("_tiffWriteProc:No space left
  // on device"): the reason alone is what a user can act on.
  const std::size_t tag_end = line.find_first_not_of("_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  if (tag_end != std::string::npos && tag_end > 0 && line[tag_end] == ':' && tag_end + 1 < line.size() &&
      line[tag_end + 1] != ' ') {
    line.erase(0, tag_end + 1);
  }
  return message_on_one_line(line);
}
