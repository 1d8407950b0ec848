// Runs a shell command (GDAL's tools, for the tests that read the copies
// back) and collects its standard output and exit status.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct command_result {
  std::string out;
  int status = -1;
};

inline command_result run_command(const std::string& command) {
  command_result result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The GDAL tests fail, never skip, without GDAL: the project's set-up
// installs it.
inline void require_gdal() {
  ASSERT_EQ(run_command("command -v gdalinfo gdal_translate gdallocationinfo gdalsrsinfo >/dev/null").status, 0)
      << "GDAL's tools are missing: scripts/install-deps installs them (gdal-bin)";
}
