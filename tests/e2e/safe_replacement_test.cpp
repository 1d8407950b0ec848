// End-to-end: nothing but a complete file ever appears under an output's
// name, and no output is shared with another writer. Interruptions mid-rows,
// concurrent runs, links, closed and shared standard descriptors, readers
// that quit, and memory limits from too little to enough.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "binary_run_test.h"

namespace {

// The worked example's words with another grid file name and extra words.
std::vector<std::string> worked_example(const std::string& name, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> words = {name, "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1"};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

bool only_dots(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
}

class SafeReplacement : public binary_run_test {};

TEST_F(SafeReplacement, InterruptionMidRowsKeepsTheOldFile) {
  // 5000 rows of one cell: once the synthesis' dots and the first row's dot
  // are read, the run writes rows until its console pipe (one page) is full
  // and nobody reads it, so the signal always finds it among the rows. The
  // pipe is emptied while the run is stopped, so that the line has room: a
  // console that cannot take it at once does without it.
  const std::string synthesis = std::string(5000, '.') + "\n";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    write("g.txt", "old\n");
    running_binary r = start_randgrid_binary(
        {"g.txt", "1", "5000", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "init_value=1", "threads=2"}, folder);
    std::string out;
    ASSERT_TRUE(read_output_until(r, out, synthesis + ".")) << out.substr(0, 200);
    signal_with_empty_console(r, out, signal);
    const int status = finish_run(r, out);
    EXPECT_EQ(status, 128 + signal);
    const std::string start = banner + "argc: 14\n" + synthesis;
    const std::string end = "\ninterrupted: g.txt left unchanged\n";
    ASSERT_GT(out.size(), start.size() + end.size()) << signal;
    EXPECT_EQ(out.substr(0, start.size()), start);
    EXPECT_TRUE(only_dots(out.substr(start.size(), out.size() - start.size() - end.size()))) << signal;
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
    EXPECT_EQ(read_file(path("g.txt")), "old\n") << signal;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"g.txt"}) << signal;
  }
}

TEST_F(SafeReplacement, InterruptionDuringACopyNamesItAndTheFinishedOutputs) {
  // The copy (over 64 KiB) goes to a FIFO whose reader takes nothing: the
  // run waits in the copy, with the grid file complete under its temporary
  // name, until the signal removes it.
  ASSERT_EQ(::mkfifo(path("f.asc").c_str(), 0644), 0);
  const int reader = ::open(path("f.asc").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  write("g.txt", "old\n");
  running_binary r = start_randgrid_binary(
      {"g.txt", "100", "100", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "init_value=1", "esri=f.asc", "png=g.png"},
      folder);
  pollfd data{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&data, 1, 120000), 1);
  ASSERT_EQ(::kill(r.pid, SIGTERM), 0);
  std::string out;
  EXPECT_EQ(finish_run(r, out), 128 + SIGTERM);
  ::close(reader);
  const std::string dots(100, '.');
  EXPECT_EQ(out, banner + "argc: 15\n" + dots + "\n" + dots +
                     "\ninterrupted: g.txt left unchanged\ninterrupted: f.asc left unchanged\n");
  EXPECT_EQ(read_file(path("g.txt")), "old\n");
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"f.asc", "g.txt"}));
}

TEST_F(SafeReplacement, ConcurrentRunsLeaveOneCompleteFile) {
  const auto words = [](const std::string& name, const char* seed) {
    return std::vector<std::string>{name, "200", "150", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", seed};
  };
  ASSERT_EQ(run(words("a.txt", "init_value=1")).status, 0);
  ASSERT_EQ(run(words("b.txt", "init_value=2")).status, 0);
  const std::string a = read_file(path("a.txt"));
  const std::string b = read_file(path("b.txt"));
  ASSERT_NE(a, b);
  for (int round = 0; round < 3; ++round) {
    run_result first;
    run_result second;
    std::thread other([&] { second = run(words("g.txt", "init_value=2")); });
    first = run(words("g.txt", "init_value=1"));
    other.join();
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, 0);
    const std::string g = read_file(path("g.txt"));
    EXPECT_TRUE(g == a || g == b) << "round " << round << ": " << g.size() << " bytes";
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"a.txt", "b.txt", "g.txt"}));
  }
}

TEST_F(SafeReplacement, LinksLeadToTheFileThatIsReplaced) {
  ASSERT_EQ(::mkdir(path("data").c_str(), 0755), 0);
  write("data/t.txt", "old\n");
  ASSERT_EQ(::chmod(path("data/t.txt").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("data/t.txt", path("link").c_str()), 0);
  ASSERT_EQ(::symlink("data/new.txt", path("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("link", path("link2").c_str()), 0);

  for (const char* name : {"link", "link2"}) {
    ASSERT_EQ(run(worked_example(name)).status, 0) << name;
    struct stat info;
    ASSERT_EQ(::lstat(path(name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
    ASSERT_EQ(::stat(path("data/t.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U) << name;  // the replaced file's own bits
    EXPECT_EQ(read_file(path("data/t.txt")), worked_example_file) << name;
    write("data/t.txt", "old\n");
  }

  // A link to a file that does not exist yet makes it, with a new file's bits.
  ASSERT_EQ(run(worked_example("dangling")).status, 0);
  EXPECT_EQ(read_file(path("data/new.txt")), worked_example_file);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info;
  ASSERT_EQ(::stat(path("data/new.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666U & ~mask);
  EXPECT_EQ(folder_entries(path("data")), (std::vector<std::string>{"new.txt", "t.txt"}));
}

TEST_F(SafeReplacement, ClosedStandardDescriptorsReceiveNothing) {
  // The grid file would otherwise take descriptor 1 and the console text.
  const struct {
    std::vector<int> closed;
    std::string console;
  } table[] = {
      {{1}, ""},
      {{0, 1, 2}, ""},
      {{0}, banner + "argc: 13\n..\n.."},
      {{2}, banner + "argc: 13\n..\n.."},
  };
  for (const auto& k : table) {
    run_options options;
    options.closed_descriptors = k.closed;
    const run_result r = run(worked_example("g.txt"), options);
    EXPECT_EQ(r.status, 0) << k.closed.size();
    EXPECT_EQ(r.out, k.console);
    EXPECT_EQ(read_file(path("g.txt")), worked_example_file) << k.closed.size();
  }
}

TEST_F(SafeReplacement, OutputsThatAreTheConsoleAreRefusedBeforeAnyWork) {
  // Standard output is the test's pipe, standard error another one.
  const struct {
    std::vector<std::string> words;
    std::string message;
  } table[] = {
      {worked_example("/dev/stdout"), "cannot write grid file \"/dev/stdout\": it is the standard output"},
      {worked_example("/proc/self/fd/1"), "cannot write grid file \"/proc/self/fd/1\": it is the standard output"},
      {worked_example("/dev/stderr"), "cannot write grid file \"/dev/stderr\": it is the standard error"},
      {worked_example("g.txt", {"esri=/dev/stdout"}), "cannot write esri grid \"/dev/stdout\": it is the standard output"},
      {worked_example("g.txt", {"png=/dev/fd/2"}), "cannot write png picture \"/dev/fd/2\": it is the standard error"},
  };
  for (const auto& k : table) {
    const run_result r = run(k.words);
    EXPECT_EQ(r.out, banner + "argc: " + std::to_string(k.words.size() + 1) + "\n" + k.message + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(folder_entries(folder).empty()) << k.message;
  }

  // Standard output redirected to the grid file itself.
  run_options options;
  options.stdout_path = "g.txt";
  const run_result r = run(worked_example("./g.txt"), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(path("g.txt")),
            banner + "argc: 13\ncannot write grid file \"./g.txt\": it is the standard output\n");

  // /dev/null keeps nothing, so it may take the console and the grid alike.
  options.stdout_path = "/dev/null";
  EXPECT_EQ(run(worked_example("/dev/null", {"esri=/dev/null"}), options).status, 0);
}

TEST_F(SafeReplacement, OutputsNamingOneFileAreRefusedBeforeAnyWork) {
  // Whether the names exist yet or not: the same spelling, a link that
  // leads to the other (dangling until the other is made), another
  // spelling of the folder.
  write("g.txt", "old\n");
  write("d.csv", "x,y,value\n0.5,0.5,1\n");
  ASSERT_EQ(::symlink("g.asc", path("link.asc").c_str()), 0);
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  const struct {
    std::vector<std::string> extra;
    std::string message;
  } table[] = {
      {{"esri=g.asc", "png=./g.asc"}, "cannot write png picture \"./g.asc\": it is the esri grid"},
      {{"esri=g.asc", "png=link.asc"}, "cannot write png picture \"link.asc\": it is the esri grid"},
      {{"esri=sub/../g.asc", "png=g.asc"}, "cannot write png picture \"g.asc\": it is the esri grid"},
      {{"esri=g.asc", "png=g.asc"}, "cannot write png picture \"g.asc\": it is the esri grid"},
      {{"png=./g.txt"}, "cannot write png picture \"./g.txt\": it is the grid file"},
      {{"data=d.csv", "kriged=g.txt"}, "cannot write kriged grid \"g.txt\": it is the grid file"},
      {{"data=d.csv", "kriged=k.txt", "kriged_sd=./k.txt"}, "cannot write kriged sd grid \"./k.txt\": it is the kriged grid"},
  };
  for (const auto& k : table) {
    const run_result r = run(worked_example("g.txt", k.extra));
    EXPECT_EQ(r.out, banner + "argc: " + std::to_string(k.extra.size() + 13) + "\n" + k.message + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("g.txt")), "old\n") << k.message;
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"d.csv", "g.txt", "link.asc", "sub"})) << k.message;
  }
}

TEST_F(SafeReplacement, InputsNamedAsOutputsAreRefusedBeforeAnyWork) {
  const std::string data = "x,y,value\n0.5,0.5,1\n";
  write("d.csv", data);
  ASSERT_EQ(::symlink("d.csv", path("link.csv").c_str()), 0);
  ASSERT_EQ(::link(path("d.csv").c_str(), path("hard.csv").c_str()), 0);
  const struct {
    std::string grid;
    std::vector<std::string> extra;
    std::string message;
  } table[] = {
      {"d.csv", {}, "cannot write grid file \"d.csv\": it is the data file"},
      {"./d.csv", {}, "cannot write grid file \"./d.csv\": it is the data file"},
      {"link.csv", {}, "cannot write grid file \"link.csv\": it is the data file"},
      {"hard.csv", {}, "cannot write grid file \"hard.csv\": it is the data file"},
      {"g.txt", {"kriged=d.csv"}, "cannot write kriged grid \"d.csv\": it is the data file"},
      {"g.txt", {"kriged_sd=link.csv"}, "cannot write kriged sd grid \"link.csv\": it is the data file"},
      {"g.txt", {"esri=d.csv"}, "cannot write esri grid \"d.csv\": it is the data file"},
      {"g.txt", {"png=hard.csv"}, "cannot write png picture \"hard.csv\": it is the data file"},
      {"g.txt", {"tif=d.csv"}, "cannot write geotiff \"d.csv\": it is the data file"},
  };
  for (const auto& k : table) {
    std::vector<std::string> words = worked_example(k.grid, {"data=d.csv"});
    words.insert(words.end(), k.extra.begin(), k.extra.end());
    const run_result r = run(words);
    EXPECT_EQ(r.out, banner + "argc: " + std::to_string(words.size() + 1) + "\n" + k.message + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("d.csv")), data) << k.message;
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"d.csv", "hard.csv", "link.csv"})) << k.message;
  }
}

TEST_F(SafeReplacement, AFailedCopyLeavesEveryOldFile) {
  // The outputs wait under their temporary names until the last is
  // complete: a copy that fails after the others leaves all the old files.
  write("d.csv", "x,y,value\n0.5,0.5,1\n");
  const std::vector<std::string> names = {"g.asc", "g.png", "g.txt", "k.txt"};
  const struct {
    std::vector<std::string> extra;
    std::string message;
  } table[] = {
      {{"esri=g.asc", "png=missing/g.png"}, "cannot write png picture \"missing/g.png\": No such file or directory"},
      {{"esri=g.asc", "png=g.png", "data=d.csv", "kriged=k.txt", "kriged_sd=/dev/full"},
       "cannot write kriged sd grid \"/dev/full\": No space left on device"},
  };
  for (const auto& k : table) {
    for (const std::string& name : names) write(name, "old\n");
    const run_result r = run(worked_example("g.txt", k.extra));
    EXPECT_EQ(r.out, banner + "argc: " + std::to_string(k.extra.size() + 13) + "\n..\n..\n" + k.message + "\n");
    EXPECT_EQ(r.status, 1);
    for (const std::string& name : names) EXPECT_EQ(read_file(path(name)), "old\n") << name << ": " << k.message;
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"d.csv", "g.asc", "g.png", "g.txt", "k.txt"}));
  }
}

TEST_F(SafeReplacement, ReadersThatQuitAreWriteErrorsOnlyForOutputs) {
  // The console's reader quits at once: the run still completes its file.
  running_binary console = start_randgrid_binary(worked_example("g.txt"), folder);
  ::close(console.out);
  console.out = -1;
  std::string ignored;
  EXPECT_EQ(finish_run(console, ignored), 0);
  EXPECT_EQ(read_file(path("g.txt")), worked_example_file);

  // A FIFO copy whose reader quits after the first bytes; the copy (over
  // 64 KiB) cannot fit in the FIFO's buffer.
  ASSERT_EQ(::mkfifo(path("f.asc").c_str(), 0644), 0);
  const int reader = ::open(path("f.asc").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  write("h.txt", "old\n");
  running_binary r = start_randgrid_binary(
      {"h.txt", "100", "100", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "init_value=1", "esri=f.asc"}, folder);
  pollfd data{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&data, 1, 120000), 1);
  ::close(reader);
  std::string out;
  EXPECT_EQ(finish_run(r, out), 1);
  EXPECT_EQ(out, banner + "argc: 14\n" + std::string(100, '.') + "\n" + std::string(100, '.') +
                     "\ncannot write esri grid \"f.asc\": Broken pipe\n");
  EXPECT_EQ(read_file(path("h.txt")), "old\n");  // complete, but never put in place
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"f.asc", "g.txt", "h.txt"}));
}

}  // namespace
