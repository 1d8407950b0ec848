// Runs of the library in several threads of one process at once: each
// gives exactly what it gives alone, and reports only to its own caller.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library/run_words.h"

namespace {

struct observed_run {
  run_result result;
  int64_t rows = 0;  // the rows its progress counted
  std::string output;
};

observed_run observe(const std::vector<std::string>& words) {
  observed_run run;
  run_callbacks callbacks;
  callbacks.rows_done = [&run](int64_t rows) { run.rows += rows; };
  callbacks.standard_output = [&run](std::string_view text) { run.output.append(text); };
  run.result = run_words(words, callbacks, true);
  return run;
}

bool same_cells(const run_result& a, const run_result& b) {
  const std::size_t count = static_cast<std::size_t>(a.ncols) * static_cast<std::size_t>(a.nrows);
  return a.ncols == b.ncols && a.nrows == b.nrows && a.cells && b.cells &&
         std::memcmp(a.cells.get(), b.cells.get(), count * sizeof(double)) == 0;
}

TEST(ConcurrentRuns, EachGivesWhatItGivesAloneAndCountsItsOwnRows) {
  const std::string data = ::testing::TempDir() + "concurrent_runs_data.csv";
  std::ofstream(data) << "x,y,value\n30.5,20.5,1.5\n70.2,55.7,-1\n100.5,80.5,0.5\n";
  // The spectral synthesis conditioned on data, the embedding, and a
  // nested model with its nugget: each draws from its own generator.
  const std::vector<std::vector<std::string>> words = {
      {"a", "120", "90", "0", "0", "1", "-9999", "0", "1", "15", "10", "units=map", "angle=30", "init_value=3",
       "data=" + data, "threads=2"},
      {"b", "150", "100", "0", "0", "1", "-9999", "5", "2", "20", "20", "units=map", "synthesis=embedding",
       "init_value=4", "data=" + data, "threads=2"},
      {"c", "80", "130", "0", "0", "1", "-9999", "0", "1", "0.2", "0.1", "model=nugget:0.2,exponential:0.8",
       "init_value=5", "threads=1"},
  };
  std::vector<observed_run> alone;
  for (const auto& w : words) {
    alone.push_back(observe(w));
    ASSERT_EQ(alone.back().result.status, 0) << alone.back().result.message;
    EXPECT_GT(alone.back().rows, 0);
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<observed_run> together(words.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < words.size(); ++k) {
      threads.emplace_back([&, k] { together[k] = observe(words[k]); });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < words.size(); ++k) {
      ASSERT_EQ(together[k].result.status, 0) << together[k].result.message;
      EXPECT_TRUE(same_cells(together[k].result, alone[k].result)) << "run " << k << ", round " << round;
      EXPECT_EQ(together[k].rows, alone[k].rows) << "run " << k;
      EXPECT_EQ(together[k].output, alone[k].output) << "run " << k;
    }
  }
}

}  // namespace
