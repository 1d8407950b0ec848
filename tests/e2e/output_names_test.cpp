// End-to-end: the names an output may have. Pipes and sockets reached
// through /dev/fd, names as long as the system allows, files in shared
// sticky folders, names in kernel file systems and names with a slash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "binary_run_test.h"

namespace {

std::vector<std::string> worked_example(const std::string& name, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> words = {name, "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1"};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

const std::string worked_example_console = banner + "argc: 13\n..\n..";

std::string read_all(int descriptor) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(descriptor, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

using OutputNames = binary_run_test;

TEST_F(OutputNames, PipesAndSocketsThroughDevFdAreStreams) {
  // As the shell hands a process substitution over: randgrid >(gzip > g.gz).
  for (const bool socket : {false, true}) {
    for (const char* name : {"/dev/fd/3", "/proc/self/fd/3"}) {
      int ends[2];
      ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2(ends, O_CLOEXEC), 0);
      run_options options;
      options.descriptor_3 = ends[1];
      const run_result r = run(worked_example(name), options);
      ::close(ends[1]);
      EXPECT_EQ(r.out, worked_example_console) << name << " " << socket;
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(read_all(ends[0]), worked_example_file) << name << " " << socket;
      ::close(ends[0]);
      EXPECT_TRUE(folder_entries(folder).empty());
    }
  }
}

TEST_F(OutputNames, TheLongestNameTheSystemTakesIsWritten) {
  // An absolute name of PATH_MAX - 2 bytes: only the final name's own
  // length may count, not that of the temporary file's whole path.
  std::string name = folder;
  std::string remaining;
  while (PATH_MAX - 2 - static_cast<int>(name.size()) > 200) {
    name += "/" + std::string(150, 'd');
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0) << name.size();
  }
  name.push_back('/');  // appended: GCC 12 warns falsely (-Wrestrict) of a literal before a temporary
  name.append(PATH_MAX - 2 - name.size(), 'g');
  ASSERT_EQ(name.size(), static_cast<std::size_t>(PATH_MAX - 2));
  for (int round = 0; round < 2; ++round) {  // made, then replaced
    const run_result r = run(worked_example(name));
    EXPECT_TRUE(r.out == worked_example_console) << r.out.substr(r.out.size() - 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(name), worked_example_file);
    EXPECT_EQ(folder_entries(name.substr(0, name.rfind('/'))), std::vector<std::string>{name.substr(name.rfind('/') + 1)});
  }
}

TEST_F(OutputNames, FilesThatCannotBeReplacedAreRefusedBeforeAnyWork) {
  // A shared folder with the sticky bit: another user's file there may be
  // written but not renamed over. The run drops to an unprivileged user.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make the files of two other users";
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("shared").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(path("shared").c_str(), 01777), 0);
  for (const char* name : {"shared/g.txt", "shared/g.asc"}) {
    std::FILE* file = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("old\n", file);
    std::fclose(file);
    ASSERT_EQ(::chmod(path(name).c_str(), 0666), 0);
    ASSERT_EQ(::chown(path(name).c_str(), 65534, 65534), 0);
  }
  run_options options;
  options.wrapper = {"setpriv", "--reuid=65533", "--regid=65533", "--clear-groups", "--"};
  const struct {
    std::vector<std::string> words;
    std::string message;
  } table[] = {
      {worked_example("shared/g.txt"), "cannot open grid file \"shared/g.txt\": Operation not permitted"},
      {worked_example("shared/new.txt", {"esri=shared/g.asc"}),
       "cannot write esri grid \"shared/g.asc\": Operation not permitted"},
  };
  for (const auto& k : table) {
    const run_result r = run(k.words, options);
    EXPECT_EQ(r.out, banner + "argc: " + std::to_string(k.words.size() + 1) + "\n" + k.message + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("shared/g.txt")), "old\n");
    EXPECT_EQ(read_file(path("shared/g.asc")), "old\n");
    EXPECT_EQ(folder_entries(path("shared")), (std::vector<std::string>{"g.asc", "g.txt"}));
  }
  // The user's own file in the same folder is replaced as anywhere else.
  ASSERT_EQ(::chown(path("shared/g.txt").c_str(), 65533, 65533), 0);
  const run_result own = run(worked_example("shared/g.txt"), options);
  EXPECT_EQ(own.status, 0) << own.out;
  EXPECT_EQ(read_file(path("shared/g.txt")), worked_example_file);
}

TEST_F(OutputNames, ReasonsSayWhatHappened) {
  std::FILE* file = std::fopen(path("reg").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
  const struct {
    std::string name;
    std::string reason;
  } table[] = {
      {"reg/", "Not a directory"},
      {"reg/g.txt", "Not a directory"},
      {"dir/", "Is a directory"},
      {"dir", "Is a directory"},
      {"/proc/self/comm", "Operation not permitted"},  // a kernel file system makes no files
      {"/proc/self/new.txt", "Operation not permitted"},
  };
  for (const auto& k : table) {
    const run_result r = run(worked_example(k.name));
    EXPECT_EQ(r.out, banner + "argc: 13\ncannot open grid file \"" + k.name + "\": " + k.reason + "\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"dir", "reg"}));
  EXPECT_EQ(read_file(path("reg")), "");
}

}  // namespace
