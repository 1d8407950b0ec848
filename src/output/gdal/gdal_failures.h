// GDAL's errors, caught while one output is made. GDAL reports some
// failures only through its error handler (a failed final flush of a
// GeoTIFF among them, when the disk fills on the last block), so every
// error counts as a failure, whatever the call that raised it returned.
// Warnings are dropped: nothing of GDAL's goes to the console.
//
// A fatal error (GDAL's own allocations failing, mostly) is followed by an
// abort inside GDAL, and some of its allocations that fail are reported
// and then used all the same (a null buffer in its overviews). On either
// the handler ends the run first, the way every other failure ends it: the
// unfinished outputs removed, one line (fatal_line and GDAL's reason) on
// standard output, exit status 1.
#pragma once

#include <mutex>
#include <string>

#include "output/gdal/gdal_library.h"

struct gdal_failures {
  // Installs the handler for every thread (GDAL compresses on threads of
  // its own); errors count until the end of this scope.
  gdal_failures(const gdal_functions& gdal, std::string fatal_line);
  ~gdal_failures();
  gdal_failures(const gdal_failures&) = delete;
  gdal_failures& operator=(const gdal_failures&) = delete;

  bool any() const;
  // GDAL's first error message, on one line and escaped as paths are
  // (cli/printable_path.h), or fallback when none came.
  std::string first_message(const char* fallback) const;

  const gdal_functions& gdal;
  mutable std::mutex guard;
  bool failed = false;
  std::string first;
  const std::string fatal_line;  // the line's start, up to GDAL's message
};
