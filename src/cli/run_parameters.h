// The parsed command line of one run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// One line for each positional number word that is not entirely a number
// (its leading number, or 0, is used all the same), naming the word and the
// value used: "1e3" as a size reads 1, "0,05" as a real reads 0. White space
// around a number is no reason for a line.
std::vector<std::string> positional_warnings(char** argv, const run_parameters& p);

// The default seed, from the clock's seconds and nanoseconds and the
// process id, so that runs started in the same second differ. Always
// negative and never -2147483648, so that init_value=<-seed> repeats it.
int32_t clock_seed(int64_t seconds, int64_t nanoseconds, int64_t process_id);
