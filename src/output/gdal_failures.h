// GDAL's errors, caught while one output is made. GDAL reports some
// failures only through its error handler (a failed final flush of a
// GeoTIFF among them, when the disk fills on the last block), so every
// error counts as a failure, whatever the call that raised it returned.
// Warnings are dropped: nothing of GDAL's goes to the console.
#pragma once

#include <mutex>
#include <string>

#include "output/gdal_library.h"

struct gdal_failures {
  // Installs the handler for every thread (GDAL compresses on threads of
  // its own); errors count until the end of this scope.
  explicit gdal_failures(const gdal_functions& gdal);
  ~gdal_failures();
  gdal_failures(const gdal_failures&) = delete;
  gdal_failures& operator=(const gdal_failures&) = delete;

  bool any() const;
  // GDAL's first error message, on one line, or fallback when none came.
  std::string first_message(const char* fallback) const;

  const gdal_functions& gdal;
  mutable std::mutex guard;
  bool failed = false;
  std::string first;
};
