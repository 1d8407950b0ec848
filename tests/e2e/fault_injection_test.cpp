// End-to-end fault injection: places the grid file cannot go, a file size
// limit that stops the rows half way, memory limits that fail each
// allocation of a run in turn (and of a conditioned one), correlation lengths and seeds of every class.
// Each run must end with its own message and status within the time limit,
// and a run that fails leaves the old file (or none) under the name.
// (cli_test.cpp covers missing folders, paths below a file, ".", /dev/full,
// negative and oversized sizes, init_value=0 and seeds without a number.)
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "binary_run_test.h"
#include "shell_command.h"

namespace {

std::string header(const std::string& ncols, const std::string& nrows) {
  return "ncols        " + ncols + "\r\nnrows        " + nrows +
         "\r\nxll          0\r\nyll          0\r\ncs           1\r\nnodata_value -9999\r\n";
}

// The values of a grid file's body, row by row; empty when the body does
// not consist of complete tab-terminated CR LF lines.
std::vector<std::vector<std::string>> body_rows(const std::string& file) {
  std::vector<std::vector<std::string>> rows;
  std::size_t pos = 0;
  for (int line = 0; line < 6; ++line) pos = file.find("\r\n", pos) + 2;
  while (pos < file.size()) {
    const std::size_t end = file.find("\r\n", pos);
    if (end == std::string::npos) return {};
    std::vector<std::string> values;
    for (std::size_t at = pos; at < end;) {
      const std::size_t tab = file.find('\t', at);
      if (tab == std::string::npos || tab > end) return {};
      values.push_back(file.substr(at, tab - at));
      at = tab + 1;
    }
    rows.push_back(values);
    pos = end + 2;
  }
  return rows;
}

bool complete_grid(const std::string& file, std::size_t ncols, std::size_t nrows) {
  const std::vector<std::vector<std::string>> rows = body_rows(file);
  if (rows.size() != nrows) return false;
  for (const auto& row : rows) {
    if (row.size() != ncols) return false;
  }
  return true;
}

class FaultInjection : public binary_run_test {
 protected:
  run_result run(const std::vector<std::string>& args, run_options options = {}) const {
    options.timeout_seconds = 60;  // a hung run shows as status 137
    return binary_run_test::run(args, options);
  }
};

TEST_F(FaultInjection, UnwritablePlacesAreReportedAndLeftAsTheyWere) {
  // Root may write anywhere, so the run drops to an unprivileged user.
  run_options options;
  if (::geteuid() == 0) options.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("locked").c_str(), 0555), 0);
  ASSERT_EQ(std::system(("printf keep > '" + path("kept.txt") + "' && chmod 444 '" + path("kept.txt") + "'").c_str()), 0);

  for (const std::string name : {"locked/g.txt", "kept.txt"}) {
    const run_result r = run({name, "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2"}, options);
    EXPECT_EQ(r.out, banner + "argc: 12\ncannot open grid file \"" + name + "\": Permission denied\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_FALSE(file_exists(path("locked/g.txt")));
  EXPECT_EQ(read_file(path("kept.txt")), "keep");
}

TEST_F(FaultInjection, FileSizeLimitKeepsTheOldFile) {
  // Every row reads "7.25\t7.25\t7.25\t\r\n" (17 bytes); the limit lets
  // whole_rows rows and extra bytes of the next one in. The ten rows are
  // one batch of text sent in one write, which the limit cuts: no row gets
  // its dot, and the rows written before the failure never reach the name.
  const std::string head = header("3", "10");
  const std::string row = "7.25\t7.25\t7.25\t\r\n";
  const struct {
    int whole_rows;
    int extra;
  } table[] = {{2, 5}, {9, 16}, {0, 0}};
  for (const auto& k : table) {
    std::system(("echo old > '" + path("g.txt") + "'").c_str());
    run_options options;
    options.file_size = static_cast<long long>(head.size() + k.whole_rows * row.size() + k.extra);
    const run_result r =
        run({"g.txt", "3", "10", "0", "0", "1", "-9999", "7.25", "0", "0.1", "0.2", "threads=2"}, options);
    EXPECT_EQ(r.out, banner + "argc: 13\n" + std::string(10, '.') + "\n\ncannot write grid file \"g.txt\": File too large\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("g.txt")), "old\n") << k.whole_rows;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"g.txt"});
  }

  // A limit the complete file just fits is no failure.
  run_options options;
  options.file_size = static_cast<long long>(head.size() + 10 * row.size());
  const run_result r = run({"g.txt", "3", "10", "0", "0", "1", "-9999", "7.25", "0", "0.1", "0.2"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(complete_grid(read_file(path("g.txt")), 3, 10));
}

#ifndef RANDGRID_SANITIZED  // the sanitizers reserve more address space than any limit here allows
TEST_F(FaultInjection, EachAllocationFailsInTurnUnderAMemoryLimit) {
  // cli_test.cpp fails the row table and the first chunk; here a chunk fails
  // after others were obtained, and then the synthesis' own tables, after
  // the whole grid was obtained.
  const struct {
    const char* ncols;
    const char* nrows;
    long long address_space;
    std::string message;
  } table[] = {
      // 3.2 GB of cells in chunks of 2.1 GB, 0.5 GB, ...: the first ones fit.
      {"20000", "20000", 2816LL << 20, "memory allocation error 2 in matrix()\n"},
      // 64 MB of cells fit; the tables of 4000000 modes (over 200 MB) do not.
      {"4000000", "1", 160LL << 20, "memory allocation error in generate_field()\n"},
  };
  for (const auto& k : table) {
    std::system(("echo old > '" + path("g.txt") + "'").c_str());
    run_options options;
    options.address_space = k.address_space;
    const run_result r =
        run({"g.txt", k.ncols, k.nrows, "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "threads=1"}, options);
    EXPECT_EQ(r.out, banner + "argc: 13\n" + k.message);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("g.txt")), "old\n");
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"g.txt"});
  }
}

TEST_F(FaultInjection, AddressSpaceSweepEndsEveryRunCleanly) {
  // From too little memory to start to enough for everything, in steps of
  // 128 KiB: every run completes all three files (status 0), or prints one
  // line and leaves all the old files (status 1); none dies by a signal. Below
  // some limit the loader cannot map the program at all (status 127 and no
  // output): the program never ran.
  const std::vector<std::string> words = {"g.txt", "150", "100", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1",
                                          "init_value=1", "threads=2", "esri=g.asc", "png=g.png"};
  int complete = 0;
  int refused = 0;
  std::string reference;
  for (long long limit = 6LL << 20; limit <= (16LL << 20) || complete == 0; limit += 128LL << 10) {
    ASSERT_LT(limit, 1LL << 30) << "no limit let a run complete";
    for (const char* name : {"g.txt", "g.asc", "g.png"}) {
      std::system(("echo old > '" + path(name) + "'").c_str());
    }
    run_options options;
    options.address_space = limit;
    const run_result r = run(words, options);
    if (r.status == 127 && r.out.empty()) continue;
    ASSERT_TRUE(r.status == 0 || r.status == 1) << limit << ": status " << r.status << "\n" << r.out;
    ASSERT_EQ(r.out.substr(0, banner.size()), banner) << limit;
    const std::string grid = read_file(path("g.txt"));
    if (r.status == 0) {
      ++complete;
      EXPECT_TRUE(complete_grid(grid, 150, 100)) << limit;
      if (reference.empty()) reference = grid;
      EXPECT_EQ(grid, reference) << limit;
      EXPECT_EQ(read_file(path("g.asc")).substr(0, 16), "ncols        150") << limit;
      EXPECT_EQ(read_file(path("g.png")).substr(1, 3), "PNG") << limit;
    } else {
      ++refused;
      // One message line after the dots, if any.
      const std::size_t last_line = r.out.rfind('\n', r.out.size() - 2);
      const std::string message = r.out.substr(last_line + 1);
      EXPECT_NE(message.find("memory"), std::string::npos) << limit << ": " << message;
      // Nothing is put in place before every output is complete.
      EXPECT_EQ(grid, "old\n") << limit;
      EXPECT_EQ(read_file(path("g.asc")), "old\n") << limit;
      EXPECT_EQ(read_file(path("g.png")), "old\n") << limit;
    }
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"g.asc", "g.png", "g.txt"})) << limit;
  }
  EXPECT_GT(complete, 0);
  EXPECT_GT(refused, 0);  // the sweep reached the limits it is for
}

TEST_F(FaultInjection, MoreMemoryNeverFailsWhereLessSucceeded) {
  // Threads the synthesis could start must not cost the writer its
  // buffers: once a limit lets the run complete, every higher one does.
  // Steps of 1 MiB from too little to well past the first success.
  const std::vector<std::string> words = {"g.txt", "300", "300", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1",
                                          "init_value=1", "threads=3", "method=direct", "cm_log=1"};
  long long first_success = 0;
  std::string reference;
  for (long long limit = 8LL << 20; first_success == 0 || limit <= first_success + (40LL << 20); limit += 1LL << 20) {
    ASSERT_LT(limit, 1LL << 30) << "no limit let a run complete";
    run_options options;
    options.address_space = limit;
    const run_result r = run(words, options);
    if (r.status == 127 && r.out.empty()) continue;  // the loader could not map the program
    ASSERT_TRUE(r.status == 0 || r.status == 1) << limit << ": status " << r.status;
    if (first_success == 0) {
      if (r.status == 0) first_success = limit;
    } else {
      EXPECT_EQ(r.status, 0) << (limit >> 20) << " MiB fails, " << (first_success >> 20) << " MiB succeeded: "
                             << r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    }
    if (r.status == 0) {
      const std::string grid = read_file(path("g.txt"));
      if (reference.empty()) reference = grid;
      EXPECT_EQ(grid, reference) << limit;
    }
  }
  EXPECT_TRUE(complete_grid(reference, 300, 300));
}

TEST_F(FaultInjection, CertifiedMethodsShortOfMemoryGiveWayWithTheSameBytes) {
  // Through every allocation of the NUFFT (its grids and lists, FFTW's
  // plan, which ends the process where its own memory runs out) and of the
  // separable product, in steps of 256 KiB, then doublings up to 2 GiB:
  // until some limit nothing fits, from there every run completes, by
  // whichever method could have its memory, with the direct sum's bytes.
  // No run dies by a signal.
  const std::vector<std::string> direct = {"ref.txt", "1000", "300", "0", "0", "1", "-9999", "0", "1", "0.05", "0.05",
                                           "init_value=9", "threads=2", "method=direct"};
  ASSERT_EQ(run(direct).status, 0);
  const std::string reference = read_file(path("ref.txt"));
  ASSERT_TRUE(complete_grid(reference, 1000, 300));
  for (const char* method : {"method=nufft", "method=separable"}) {
    std::vector<std::string> words = direct;
    words[0] = "g.txt";
    words.back() = method;
    long long first_success = 0;
    const auto next_limit = [&](long long limit) {
      if (first_success == 0 || limit < first_success + (16LL << 20)) return limit + (256LL << 10);
      return limit * 2 > (2LL << 30) && limit < (2LL << 30) ? 2LL << 30 : limit * 2;
    };
    for (long long limit = 8LL << 20; limit <= (2LL << 30); limit = next_limit(limit)) {
      ASSERT_TRUE(first_success != 0 || limit < (1LL << 30)) << "no limit let a run complete";
      std::system(("echo old > '" + path("g.txt") + "'").c_str());
      run_options options;
      options.address_space = limit;
      const run_result r = run(words, options);
      if (r.status == 127 && r.out.empty()) continue;  // the loader could not map the program
      ASSERT_TRUE(r.status == 0 || r.status == 1) << method << " " << limit << ": status " << r.status << "\n"
                                                  << r.out;
      if (r.status == 0) {
        if (first_success == 0) first_success = limit;
        EXPECT_EQ(read_file(path("g.txt")), reference) << method << " " << limit;
      } else {
        EXPECT_EQ(first_success, 0) << method << ": " << (limit >> 10) << " KiB fails, " << (first_success >> 10)
                                    << " KiB succeeded";
        EXPECT_NE(r.out.find("memory"), std::string::npos) << method << " " << limit << ": " << r.out;
        EXPECT_EQ(read_file(path("g.txt")), "old\n") << method << " " << limit;
      }
      EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"g.txt", "ref.txt"})) << method << " " << limit;
    }
  }
}

TEST_F(FaultInjection, ConditioningUnderEveryMemoryLimitEndsWithTheFilesOrOneLine) {
  // GDAL's libraries, the data's system (2,000 data: 32 MB), FFTW's plans
  // and the kriged copy, under limits from too little for GDAL to well
  // past the first success, in steps of 2 MiB: every run ends with status 0
  // and both files, or status 1 and one line, never by a signal (FFTW's
  // and GDAL's allocators abort, the main thread's stack faults where it
  // cannot grow); and no limit fails above one that succeeded.
  require_gdal();
  write("d.csv", measured_points_csv(2000, 300));
  const std::vector<std::string> words = {"g.txt", "300", "300", "0", "0", "1", "-9999", "0", "1", "1", "1",
                                          "init_value=1", "model=exponential", "threads=2", "data=d.csv",
                                          "kriged=k.txt"};
  ASSERT_EQ(run(words).status, 0);
  const std::string grid = read_file(path("g.txt"));
  const std::string kriged = read_file(path("k.txt"));
  ASSERT_TRUE(complete_grid(kriged, 300, 300));
  long long first_success = 0;
  int refused = 0;
  for (long long limit = 150LL << 20; limit <= (330LL << 20); limit += 2LL << 20) {
    std::system(("rm -f '" + path("g.txt") + "' '" + path("k.txt") + "'").c_str());
    run_options options;
    options.address_space = limit;
    const run_result r = run(words, options);
    const std::string at = std::to_string(limit >> 20) + " MiB";
    ASSERT_TRUE(r.status == 0 || r.status == 1) << at << ": status " << r.status << "\n" << r.out;
    if (r.status == 0) {
      if (first_success == 0) first_success = limit;
      EXPECT_EQ(read_file(path("g.txt")), grid) << at;
      EXPECT_EQ(read_file(path("k.txt")), kriged) << at;
      continue;
    }
    ++refused;
    EXPECT_EQ(first_success, 0) << at << " fails, " << (first_success >> 20) << " MiB succeeded: " << r.out;
    const std::size_t last_line = r.out.rfind('\n', r.out.size() - 2);
    const std::string line = r.out.substr(last_line + 1);
    const bool gdal = line.rfind("cannot read data \"d.csv\": GDAL cannot be loaded: ", 0) == 0 &&
                      line.find("cannot be loaded: GDAL") == std::string::npos;
    const bool memory = line == "memory allocation error\n" ||
                        line == "cannot write kriged grid \"k.txt\": Cannot allocate memory\n";
    EXPECT_TRUE(gdal || memory) << at << ": " << line;
    // The grid file is complete before the copy is made: only a failed copy leaves it.
    const std::vector<std::string> left = folder_entries(folder);
    if (left.size() == 2) {
      EXPECT_EQ(left[1], "g.txt") << at;
      EXPECT_EQ(read_file(path("g.txt")), grid) << at;
    } else {
      EXPECT_EQ(left, std::vector<std::string>{"d.csv"}) << at;
    }
  }
  EXPECT_GT(first_success, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(FaultInjection, ThreadsThatCannotStartOnlySlowTheRun) {
  // 48 to 64 MB of address space hold a few of the 64 threads with their
  // stacks and scratch rows.
  const std::vector<std::string> words = {"a.txt", "300", "200", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1",
                                          "init_value=3", "threads=1"};
  ASSERT_EQ(run(words).status, 0);
  std::vector<std::string> crowded = words;
  crowded[0] = "b.txt";
  crowded[12] = "threads=64";
  // Some room more starts more threads, whose scratch may then leave none
  // for the tables that follow: those give way to the direct sum too.
  for (const long long megabytes : {48LL, 56LL, 64LL}) {
    run_options options;
    options.address_space = megabytes << 20;
    const run_result r = run(crowded, options);
    EXPECT_EQ(r.out, banner + "argc: 14\n" + std::string(200, '.') + "\n" + std::string(200, '.')) << megabytes;
    EXPECT_EQ(r.status, 0) << megabytes;
    EXPECT_EQ(read_file(path("b.txt")), read_file(path("a.txt"))) << megabytes;
  }
}
#endif

TEST_F(FaultInjection, CorrelationLengthsOfEveryClass) {
  // 0, -0 and lengths whose reciprocal overflows (in cells with units=map)
  // would make every cell not-a-number: refused before any file. Negative
  // lengths are used as they are; white noise alone has no length.
  const struct {
    std::vector<std::string> words;  // corr-length-x, corr-length-y, and more
    std::string refusal;             // empty: a complete grid of finite cells
  } table[] = {
      {{"0", "0.2"}, "corr-length-x \"0\""},
      {{"0.1", "0"}, "corr-length-y \"0\""},
      {{"0", "0"}, "corr-length-x \"0\""},
      {{"-0", "0.2"}, "corr-length-x \"-0\""},
      {{"1e-320", "0.2"}, "corr-length-x \"1e-320\""},
      {{"0", "0.2", "synthesis=embedding"}, "corr-length-x \"0\""},
      {{"0.1", "1e-300", "units=map", "model=exponential"}, "corr-length-y \"1e-300\""},  // cs 1e10
      {{"-0.1", "-0.2"}, ""},
      {{"-0.1", "0.2"}, ""},
      {{"1e308", "1e308"}, ""},
      {{"0", "0", "model=nugget"}, ""},
      {{"0", "0", "model=nugget", "synthesis=embedding"}, ""},
  };
  for (const auto& k : table) {
    const bool map = std::find(k.words.begin(), k.words.end(), "units=map") != k.words.end();
    std::vector<std::string> words = {"g.txt", "4", "3", "0", "0", map ? "1e10" : "1", "-9999", "0", "1"};
    words.insert(words.end(), k.words.begin(), k.words.end());
    words.push_back("init_value=1");
    const std::string label = k.words[0] + " " + k.words[1] + " " + k.words.back();
    const run_result r = run(words);
    const std::string argc = banner + "argc: " + std::to_string(words.size() + 1) + "\n";
    if (!k.refusal.empty()) {
      EXPECT_EQ(r.out.substr(0, argc.size() + k.refusal.size()), argc + k.refusal) << label << "\n" << r.out;
      EXPECT_NE(r.out.find("would make every cell not a number"), std::string::npos) << label;
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_FALSE(file_exists(path("g.txt"))) << label;
      continue;
    }
    EXPECT_EQ(r.out, argc + "...\n...") << label;
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.err, "") << label;
    const std::string file = read_file(path("g.txt"));
    ASSERT_TRUE(complete_grid(file, 4, 3)) << label;
    for (const auto& row : body_rows(file)) {
      for (const std::string& value : row) {
        EXPECT_TRUE(std::isfinite(std::strtod(value.c_str(), nullptr))) << label << ": " << value;
      }
    }
    std::remove(path("g.txt").c_str());
  }
}

TEST_F(FaultInjection, SeedsOfEveryClass) {
  // Each pair must give the same file: a positive seed is negated, numbers
  // beyond 32 bits saturate, and the most negative seed is used as it is.
  const struct {
    const char* word;
    const char* same_as;
  } table[] = {
      {"init_value=5", "init_value=-5"},
      {"init_value=2147483647", "init_value=99999999999"},
      {"init_value=-2147483648", "init_value=-99999999999"},
  };
  std::vector<std::string> files;
  for (const auto& k : table) {
    std::string first;
    for (const char* word : {k.word, k.same_as}) {
      const run_result r = run({"g.txt", "4", "3", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", word});
      EXPECT_EQ(r.out, banner + "argc: 13\n...\n...") << word;
      EXPECT_EQ(r.status, 0);
      const std::string file = read_file(path("g.txt"));
      EXPECT_TRUE(complete_grid(file, 4, 3)) << word;
      if (word == k.word) first = file;
    }
    EXPECT_EQ(read_file(path("g.txt")), first) << k.word;
    files.push_back(first);
  }
  // The classes themselves give different fields.
  EXPECT_NE(files[0], files[1]);
  EXPECT_NE(files[1], files[2]);

  // An init_value word without "=" keeps the clock's seed.
  const run_result r = run({"g.txt", "4", "3", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(complete_grid(read_file(path("g.txt")), 4, 3));
}

}  // namespace
