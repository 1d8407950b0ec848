// The frame of the end-to-end tests: each test gets a new empty folder,
// the real binary runs in it, and the folder goes afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_binary.h"

// What every run prints first: the banner line and the empty line after it.
inline const std::string banner = "generating a new grid with correlated random values\n\n";

// The grid file of the worked example: 3 x 2 cells, seed -1 (init_value=1),
// mean 0, standard deviation 1, correlation lengths 0.1 and 0.2.
inline const std::string worked_example_file =
    "ncols        3\r\nnrows        2\r\nxll          0\r\nyll          0\r\ncs           1\r\nnodata_value -9999\r\n"
    "-0.99632322\t-1.0141873\t-1.0321315\t\r\n"
    "-0.99389897\t-1.0116246\t-1.0294336\t\r\n";

class binary_run_test : public ::testing::Test {
 protected:
  void SetUp() override { folder = make_temporary_folder(); }
  // Some tests take the rights away from a folder below this one.
  void TearDown() override { std::system(("chmod -R u+rwx '" + folder + "'; rm -rf '" + folder + "'").c_str()); }

  // Runs the binary in this test's folder.
  run_result run(const std::vector<std::string>& args, run_options options = {}) const {
    options.folder = folder;
    return run_randgrid_binary(args, options);
  }
  std::string path(const std::string& name) const { return folder + "/" + name; }

  std::string folder;
};
