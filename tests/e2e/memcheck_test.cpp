// The release binary under valgrind's memcheck: a complete run (with every
// output and several threads) and runs that fail after the grid was
// obtained or before anything was, must show no invalid access and no leak,
// and release every block they obtained. Valgrind reports through its own
// exit status 99, so it is not confused with the program's status 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "binary_run_test.h"

namespace {

class Memcheck : public binary_run_test {
 protected:
  run_result run(const std::vector<std::string>& args, long long file_size = 0) {
    run_options options;
    options.file_size = file_size;
    options.timeout_seconds = 300;
    options.wrapper = {RANDGRID_VALGRIND, "--error-exitcode=99", "--leak-check=full",
                       "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=all"};
    return binary_run_test::run(args, options);
  }
};

void expect_clean(const run_result& r) {
  EXPECT_NE(r.err.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("All heap blocks were freed -- no leaks are possible"), std::string::npos) << r.err;
}

TEST_F(Memcheck, CompleteRunWithEveryOutput) {
  const run_result r = run({"g.txt", "30", "20", "0", "0", "1", "-9999", "1", "0.5", "0.1", "0.2", "init_value=1",
                            "cm_log=1", "threads=3", "esri=g.asc", "png=g.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + "argc: 17\n" + std::string(20, '.') + "\n" + std::string(20, '.'));
  expect_clean(r);
}

// The NUFFT synthesis (FFTW's plan and buffers, the spreading's grids):
// with AVX2 under valgrind, which has no AVX-512.
TEST_F(Memcheck, NufftRun) {
  const run_result r = run({"g.txt", "100", "20", "0", "0", "1", "-9999", "0", "1", "0.05", "0.05", "init_value=1",
                            "method=nufft", "threads=2"});
  if (r.status != 0 && r.out.find("is not available with kernel") != std::string::npos) GTEST_SKIP() << r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + "argc: 15\n" + std::string(20, '.') + "\n" + std::string(20, '.'));
  expect_clean(r);
}

TEST_F(Memcheck, FailingRuns) {
  // 400 bytes hold the header and a few rows: the write fails with the
  // whole grid obtained, which must still be released.
  const run_result stopped =
      run({"g.txt", "30", "20", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1", "threads=2"}, 400);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.out.find("cannot write grid file \"g.txt\": File too large\n"), std::string::npos);
  expect_clean(stopped);

  const run_result full = run({"/dev/full", "30", "20", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, banner + "argc: 12\ncannot write grid file \"/dev/full\": No space left on device\n");
  expect_clean(full);
}

}  // namespace
