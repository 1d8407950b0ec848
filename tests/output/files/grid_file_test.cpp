/*
 * Tests the grid file writer, which puts a file under its name only when the file is complete.
 * open_grid_file writes into a temporary file beside the name, write_grid_bytes appends to it, and
 * close_grid_file renames it over the name, so the old contents stay until then. A discard, a
 * recorded error or destroying the grid_file removes the temporary file instead. finish_grid_file
 * and place_grid_files split the close in two, so several files are finished first and then
 * renamed together. Streams such as /dev/null are written directly, with no temporary path, and
 * paths that cannot hold a file fail at open with their errno in file.error.
 */
#include "output/files/grid_file.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class GridFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/grid-file-test-XXXXXX";
    // Each test gets its own fresh folder, so entries() counts only g.txt and whatever the writer
    // puts beside it.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    name = folder + "/g.txt";
  }
  // Removes the folder and everything in it, including any temporary file a failed test leaves.
  void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write_old() const { std::ofstream(name, std::ios::binary) << "old"; }
  // Counts the entries other than "." and "..": one while g.txt stands alone, two while a
  // temporary file sits beside it.
  std::size_t entries() const {
    std::size_t count = 0;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* e = ::readdir(dir)) count += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(dir);
    return count;
  }

  std::string folder;
  std::string name;
};

TEST_F(GridFile, TheNameKeepsItsOldFileUntilTheClose) {
  write_old();
  grid_file file;
  ASSERT_TRUE(open_grid_file(file, name));
  ASSERT_TRUE(write_grid_bytes(file, "new "));
  ASSERT_TRUE(write_grid_bytes(file, "file"));
  EXPECT_EQ(read(name), "old");
  EXPECT_EQ(entries(), 2U);  // the temporary file beside it
  EXPECT_EQ(read(file.temporary_path), "new file");
  ASSERT_TRUE(close_grid_file(file));
  EXPECT_EQ(read(name), "new file");
  EXPECT_EQ(entries(), 1U);
  EXPECT_EQ(file.error, 0);
}

TEST_F(GridFile, FailuresAndDiscardsLeaveTheOldFile) {
  enum class ending { discard, failed_write_then_close, destroyed };
  // The destroyed case writes and then does nothing more; leaving the block destroys the
  // grid_file, which must remove its temporary file.
  for (const ending e : {ending::discard, ending::failed_write_then_close, ending::destroyed}) {
    write_old();
    {
      grid_file file;
      ASSERT_TRUE(open_grid_file(file, name));
      ASSERT_TRUE(write_grid_bytes(file, "partial"));
      if (e == ending::discard) discard_grid_file(file);
      if (e == ending::failed_write_then_close) {
        // Setting the error by hand makes the later write and the close fail, as after a real
        // failure, and the close keeps ENOSPC rather than clearing it.
        file.error = ENOSPC;  // as a failed write records it
        EXPECT_FALSE(write_grid_bytes(file, "more"));
        EXPECT_FALSE(close_grid_file(file));
        EXPECT_EQ(file.error, ENOSPC);
      }
    }
    EXPECT_EQ(read(name), "old") << static_cast<int>(e);
    EXPECT_EQ(entries(), 1U) << static_cast<int>(e);
  }
}

// Device paths take no temporary file and are written directly: /dev/null accepts everything, and
// /dev/full fails the first write with ENOSPC, which the close then reports as well.
TEST_F(GridFile, StreamsAreWrittenDirectly) {
  grid_file file;
  ASSERT_TRUE(open_grid_file(file, "/dev/null"));
  EXPECT_TRUE(file.temporary_path.empty());
  EXPECT_TRUE(write_grid_bytes(file, "nothing kept"));
  EXPECT_TRUE(close_grid_file(file));

  grid_file full;
  ASSERT_TRUE(open_grid_file(full, "/dev/full"));
  EXPECT_FALSE(write_grid_bytes(full, "x"));
  EXPECT_EQ(full.error, ENOSPC);
  EXPECT_FALSE(close_grid_file(full));
}

// Each path fails at open with its errno: a missing folder gives ENOENT, a path below the file
// g.txt gives ENOTDIR, the folder itself gives EISDIR with or without a trailing slash, and a
// 256-byte name gives ENAMETOOLONG. The final count of 1 shows that no failed open leaves a
// temporary file.
TEST_F(GridFile, PlacesThatCannotTakeAFileFailAtOnce) {
  const struct {
    std::string path;
    int error;
  } table[] = {
      {folder + "/missing/g.txt", ENOENT},
      {folder + "/g.txt/below", ENOTDIR},
      {folder, EISDIR},
      {folder + "/", EISDIR},
      {"", ENOENT},
      {folder + "/" + std::string(256, 'n'), ENAMETOOLONG},
  };
  write_old();
  for (const auto& k : table) {
    grid_file file;
    EXPECT_FALSE(open_grid_file(file, k.path)) << k.path;
    EXPECT_EQ(file.error, k.error) << k.path;
  }
  EXPECT_EQ(entries(), 1U);
}

TEST_F(GridFile, FinishedFilesWaitForTheirPlacementTogether) {
  const std::vector<std::string> names = {folder + "/a", folder + "/b", folder + "/c"};
  for (const std::string& n : names) std::ofstream(n, std::ios::binary) << "old";
  // Opens, writes and finishes each of the three files; finishing leaves the new bytes under a
  // temporary name without renaming them.
  const auto finish_all = [&](grid_file (&files)[3]) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(open_grid_file(files[i], names[i]));
      ASSERT_TRUE(write_grid_bytes(files[i], "new"));
      ASSERT_TRUE(finish_grid_file(files[i]));
    }
  };
  {
    // Finished but never placed (a later output failed): every old file.
    grid_file files[3];
    finish_all(files);
    for (const std::string& n : names) EXPECT_EQ(read(n), "old");
    // Six entries: the three old files and three finished temporary files, which destroying the
    // array removes, so the count falls back to three.
    EXPECT_EQ(entries(), 6U);
  }
  EXPECT_EQ(entries(), 3U);
  for (const std::string& n : names) EXPECT_EQ(read(n), "old");
  {
    grid_file files[3];
    finish_all(files);
    ASSERT_TRUE(place_grid_files({&files[0], &files[1], &files[2]}));
    for (const std::string& n : names) EXPECT_EQ(read(n), "new");
    EXPECT_EQ(entries(), 3U);
  }
  {
    // A rename that fails ends the renames: the later files keep their old
    // contents and no temporary file stays.
    for (const std::string& n : names) std::ofstream(n, std::ios::binary) << "old";
    grid_file files[3];
    finish_all(files);
    // Replacing b with a folder that is not empty makes the rename of b's temporary file fail with
    // EISDIR. By then a has already been renamed and keeps "new".
    ASSERT_EQ(std::remove(names[1].c_str()), 0);
    ASSERT_EQ(::mkdir(names[1].c_str(), 0755), 0);
    std::ofstream(names[1] + "/keeps", std::ios::binary) << "x";  // a folder that is not empty
    EXPECT_FALSE(place_grid_files({&files[0], &files[1], &files[2]}));
    EXPECT_EQ(files[0].error, 0);
    EXPECT_EQ(files[1].error, EISDIR);
    EXPECT_EQ(read(names[0]), "new");
    EXPECT_EQ(read(names[2]), "old");
    EXPECT_EQ(entries(), 3U);
  }
}

}  // namespace
