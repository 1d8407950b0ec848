// End-to-end: the separable method writes the direct sum's bytes.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "binary_run_test.h"

namespace {

class Method : public binary_run_test {
 protected:
  bool empty_folder() const {
    DIR* dir = opendir(folder.c_str());
    int entries = 0;
    while (dirent* e = readdir(dir)) entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    closedir(dir);
    return entries == 0;
  }
};

// Grids stay small under the sanitizers, which slow the direct sum most.
#ifdef RANDGRID_SANITIZED
constexpr int shrink = 3;
#else
constexpr int shrink = 1;
#endif

std::string side(int n) { return std::to_string(n == 1 ? 1 : std::max(2, n / shrink)); }

TEST_F(Method, SeparableWritesTheDirectSumsFileCopyAndConsole) {
  const struct {
    int ncols;
    int nrows;
    std::vector<std::string> words;  // average, stand.dev., lengths, then optional words
    const char* threads;
  } table[] = {
      {80, 60, {"0", "1", "0.05", "0.05"}, "threads=2"},
      {150, 7, {"0", "1", "0.001", "0.001", "cm_log=1"}, "threads=3"},
      {7, 150, {"1e6", "-2", "0.01", "-3"}, "threads=2"},
      {1, 600, {"0", "1", "0.02", "0.02"}, "threads=2"},
      {600, 1, {"0", "1", "0.02", "0.02"}, "threads=3"},
      {50, 50, {"5", "0.3", "3", "3", "cm_log=1"}, "threads=1"},
      {45, 33, {"-2", "2.5", "-0.05", "0.02", "kernel=avx2"}, "threads=2"},
      {101, 99, {"0", "1", "0.001", "0.001", "kernel=avx512"}, "threads=3"},
      // Many cells refused (short lengths, values near 0 written finely),
      // recomputed several to a vector; at 0.04 the arguments straddle the
      // cosine's first reduction limit.
      {260, 190, {"0", "1", "0.001", "0.002"}, "threads=2"},
      {190, 260, {"0", "1", "0.04", "-0.06", "kernel=avx2"}, "threads=2"},
  };
  for (const auto& c : table) {
    std::string files[2][2];
    std::string consoles[2];
    for (int m = 0; m < 2; ++m) {
      const std::string name = m == 0 ? "direct" : "separable";
      std::vector<std::string> args = {name + ".txt", side(c.ncols), side(c.nrows), "0", "0", "1", "-9999"};
      args.insert(args.end(), c.words.begin(), c.words.end());
      args.push_back("init_value=21");
      args.push_back("esri=" + name + ".asc");
      args.push_back("method=" + name);
      args.push_back(m == 0 ? "threads=1" : c.threads);
      const run_result r = run(args);
      if (r.status != 0 && r.out.find("not supported by this processor") != std::string::npos) break;
      ASSERT_EQ(r.status, 0) << r.out;
      consoles[m] = r.out;
      files[m][0] = read_file(path(name + ".txt"));
      files[m][1] = read_file(path(name + ".asc"));
    }
    const std::string config = side(c.ncols) + " x " + side(c.nrows) + " " + c.words[2] + " " + c.threads;
    EXPECT_EQ(consoles[1], consoles[0]) << config;
    EXPECT_EQ(files[1][0], files[0][0]) << config;
    EXPECT_EQ(files[1][1], files[0][1]) << config;
    EXPECT_GT(files[0][0].size(), 100U) << config;
  }
}

// The NUFFT method and the default (the cost model's choice; large enough
// grids take the NUFFT) write the direct sum's bytes: every thread count,
// both vector kernels, the covariance models at an angle, fine and coarse
// texts, and the cells left to the later bounds and the second tier.
TEST_F(Method, NufftAndTheDefaultWriteTheDirectSumsFileCopyAndConsole) {
  const struct {
    int ncols;
    int nrows;
    std::vector<std::string> words;  // average, stand.dev., lengths, then optional words
    std::vector<std::string> methods;
  } table[] = {
      {200, 120, {"0", "1", "0.05", "0.05", "threads=2"}, {"method=nufft"}},
      {130, 70, {"0", "1", "0.001", "0.002", "threads=3", "kernel=avx2"}, {"method=nufft"}},
      {150, 90, {"5", "0.3", "3", "-3", "cm_log=1", "threads=1"}, {"method=nufft"}},
      {120, 100, {"0", "1", "8", "4", "model=gaussian", "angle=30", "threads=2"}, {"method=nufft"}},
      {100, 64, {"-2", "2.5", "20", "10", "model=exponential", "angle=-15", "threads=3", "kernel=avx512"},
       {"method=nufft"}},
      {1500, 1500, {"0", "1", "0.05", "0.02", "threads=2"}, {""}},
      // Short lengths: cells proven with the direct sum's own arguments.
      {700, 700, {"0", "1", "0.001", "0.001", "threads=2"}, {"method=nufft"}},
      // Long lengths, one thread: enough refused cells waiting for the
      // second tier, the scattered products, to pay.
      {1200, 1200, {"0", "1", "3", "3", "threads=1"}, {"method=nufft"}},
  };
  for (const auto& c : table) {
    for (const std::string& method : c.methods) {
      std::string files[2][2];
      std::string consoles[2];
      bool skipped = false;
      for (int m = 0; m < 2; ++m) {
        const std::string name = m == 0 ? "direct" : "fast";
        std::vector<std::string> args = {name + ".txt", side(c.ncols), side(c.nrows), "0", "0", "1", "-9999"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        args.push_back("init_value=21");
        args.push_back("esri=" + name + ".asc");
        if (m == 0) args.push_back("method=direct");
        if (m == 1 && !method.empty()) args.push_back(method);
        const run_result r = run(args);
        if (r.status != 0 && r.out.find("not supported by this processor") != std::string::npos) {
          skipped = true;
          break;
        }
        ASSERT_EQ(r.status, 0) << r.out;
        // The default run has one word fewer: its argument count aside.
        consoles[m] = r.out;
        const std::size_t count_at = consoles[m].find("argc: ");
        if (count_at != std::string::npos) consoles[m].erase(count_at, consoles[m].find('\n', count_at) - count_at);
        files[m][0] = read_file(path(name + ".txt"));
        files[m][1] = read_file(path(name + ".asc"));
      }
      if (skipped) continue;
      const std::string config = side(c.ncols) + " x " + side(c.nrows) + " " + c.words[2] + " " + method;
      EXPECT_EQ(consoles[1], consoles[0]) << config;
      EXPECT_EQ(files[1][0], files[0][0]) << config;
      EXPECT_EQ(files[1][1], files[0][1]) << config;
      EXPECT_GT(files[0][0].size(), 100U) << config;
    }
  }
}

TEST_F(Method, UnavailableOrUnknownMethodIsRefusedBeforeAnyFile) {
  const struct {
    std::vector<std::string> words;
    std::string message;
  } table[] = {
      {{"method=separable", "kernel=sse2"}, "method \"separable\" is not available with kernel \"sse2\"\n"},
      {{"kernel=scalar", "method=separable"}, "method \"separable\" is not available with kernel \"scalar\"\n"},
      {{"method=fast"}, "method \"fast\" is unknown\n"},
      {{"method=nufft", "kernel=sse2"}, "method \"nufft\" is not available with kernel \"sse2\"\n"},
      {{"kernel=scalar", "method=nufft"}, "method \"nufft\" is not available with kernel \"scalar\"\n"},
      {{"method=NUFFT"}, "method \"NUFFT\" is unknown\n"},
  };
  for (const auto& c : table) {
    std::vector<std::string> args = {"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const run_result r = run(args);
    EXPECT_EQ(r.out, banner + "argc: " + std::to_string(args.size() + 1) + "\n" + c.message);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(empty_folder());
  }
}

TEST_F(Method, DirectWorksWithEveryKernel) {
  for (const char* kernel : {"kernel=sse2", "kernel=scalar"}) {
    const run_result r = run({"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1",
                              "method=direct", kernel});
    if (r.status != 0 && r.out.find("not supported by this processor") != std::string::npos) continue;
    EXPECT_EQ(r.status, 0) << kernel;
    EXPECT_EQ(r.out, banner + "argc: 15\n..\n..") << kernel;
  }
}

}  // namespace
