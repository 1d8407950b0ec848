// The parsed command line of one run.
#pragma once

#include <cstdint>
#include <string>

struct run_parameters {
  std::string name;  // the grid file's path, used unchanged
  int32_t ncols = 0;
  int32_t nrows = 0;
  double xll = 0.0;
  double yll = 0.0;
  double cs = 0.0;
  double nodata_value = 0.0;
  double average = 0.0;
  double stand_dev = 0.0;
  double corr_length_x = 0.0;
  double corr_length_y = 0.0;
};

// Reads the eleven positional words argv[1..11] leniently.
run_parameters read_run_parameters(char** argv);

// The default seed: the clock's whole seconds since 1970, cut to 32 bits and
// negated in 32-bit arithmetic (negative until 2038).
int32_t clock_seed(int64_t seconds);
