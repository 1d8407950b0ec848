// The line each CSV record starts on, for line ends of every kind, empty
// lines and values quoted over several lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conditioning/csv_record_lines.h"

namespace {

TEST(CsvRecordLines, RecordsFoundAgainByTheirLines) {
  const struct {
    const char* text;
    std::vector<long long> lines;
  } table[] = {
      {"x,y\n1,2\n3,4\n", {1, 2, 3}},
      {"x,y\n1,2\n3,4", {1, 2, 3}},                   // no line end at the end
      {"x,y\r\n\r\n1,2\r\n\r\n\r\n3,4\r\n", {1, 3, 6}},  // empty lines are not records
      {"x,y\r1,2\r\r3,4\r", {1, 2, 4}},
      {"x,y\n\r1,2\n\r\n\r3,4\n\r", {1, 2, 4}},      // "\n\r" is one line end, as GDAL reads it
      {"x,y,n\n1,2,\"a\n\nb\"\n3,4,\"\"\"\"\n5,6,c\n", {1, 2, 5, 6}},
      {"\n\nx,y\n1,2\n", {3, 4}},
      {"", {}},
  };
  char folder[] = "/tmp/randgrid_csv_lines_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/p.csv";
  for (const auto& k : table) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(k.text, file);
    std::fclose(file);
    std::vector<long long> lines;
    std::string reason;
    ASSERT_TRUE(csv_record_lines(path, lines, reason)) << reason;
    EXPECT_EQ(lines, k.lines) << k.text;
  }
  std::vector<long long> lines;
  std::string reason;
  EXPECT_FALSE(csv_record_lines(path + "/below", lines, reason));
  EXPECT_EQ(reason, "Not a directory");
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
