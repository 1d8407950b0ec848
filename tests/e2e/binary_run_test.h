// The frame of the end-to-end tests: each test gets a new empty folder,
// the real binary runs in it, and the folder goes afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run_binary.h"

// What every run prints first: the banner line and the empty line after it.
// The cell texts of a grid file, row by row.
inline std::vector<std::vector<std::string>> cell_texts(const std::string& file) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(file);
  std::string line;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) {
  }
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// count data at distinct cell centres (offset by 0.05 cells) of an n x n
// grid of 1-unit cells, with values of a fixed sequence.
inline std::string measured_points_csv(int count, int n) {
  std::string text = "x,y,value\n";
  std::set<std::pair<int, int>> taken;
  std::uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>(state >> 33);
  };
  while (static_cast<int>(taken.size()) < count) {
    const int column = next() % n;
    const int row = next() % n;
    if (!taken.insert({column, row}).second) continue;
    text += std::to_string(column) + ".55," + std::to_string(row) + ".55," + std::to_string(next() % 2001 - 1000) +
            "e-3\n";
  }
  return text;
}

inline const std::string banner = "generating a new grid with correlated random values\n\n";

// The grid file of the worked example: 3 x 2 cells, seed -1 (init_value=1),
// mean 0, standard deviation 1, correlation lengths 0.1 and 0.2.
inline const std::string worked_example_file =
    "ncols        3\r\nnrows        2\r\nxll          0\r\nyll          0\r\ncs           1\r\nnodata_value -9999\r\n"
    "-0.99632322\t-1.0141873\t-1.0321315\t\r\n"
    "-0.99389897\t-1.0116246\t-1.0294336\t\r\n";

// 7 x 5 cells whose corner and cell size need more than 8 digits, for the
// copies' georeference; seed -3.
inline const std::vector<std::string> georeferenced = {
    "g.txt", "7", "5", "3456789.123456789", "5678901.3", "0.123456789012", "-9999.5", "2", "0.5", "0.05", "0.05",
    "init_value=3"};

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
  // Makes or replaces a file of this test's folder.
  void write(const std::string& name, const std::string& text) const {
    std::FILE* file = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

  std::string folder;
};
