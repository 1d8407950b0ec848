// Runs of the library in several threads of one process at once: each
// gives exactly what it gives alone, and reports only to its own caller.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/field_plan.h"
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

// A plan drawn from several threads at once, each draw of seed n the run
// of the words with init_value=n, for the spectral and the embedding
// synthesis, with and without data (the data's system and the torus's
// spectrum made once and only read).
TEST(FieldPlan, DrawsFromSeveralThreadsAreTheRunsOfTheirSeeds) {
  const std::string data = ::testing::TempDir() + "field_plan_data.csv";
  std::ofstream(data) << "x,y,value\n30.5,20.5,1.5\n70.2,55.7,-1\n100.5,80.5,0.5\n";
  const std::vector<std::string> grid = {"p", "110", "70", "0", "0", "1", "-9999", "0", "1", "15", "10", "units=map"};
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
           {}, {"data=" + data}, {"synthesis=embedding"}, {"synthesis=embedding", "data=" + data, "kriging=ordinary"},
           {"data=" + data, "model=nugget:0.2,exponential:0.8"}}) {
    std::vector<std::string> words = grid;
    words.insert(words.end(), extra.begin(), extra.end());
    run_result made;
    const std::shared_ptr<const field_plan> plan = make_field_plan(words, run_callbacks{}, made);
    ASSERT_NE(plan, nullptr) << made.message;
    const std::vector<int64_t> seeds = {1, -2, 3, 2147483648};
    std::vector<run_result> drawn(seeds.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < seeds.size(); ++k) {
      threads.emplace_back([&, k] { drawn[k] = draw_field(*plan, seeds[k], run_callbacks{}); });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < seeds.size(); ++k) {
      // The word saturates at 2147483647: the seed 2^31 is the word's -2^31.
      std::vector<std::string> seeded = words;
      seeded.push_back("init_value=" + std::to_string(seeds[k] == 2147483648 ? -seeds[k] : seeds[k]));
      const run_result alone = observe(seeded).result;
      ASSERT_EQ(drawn[k].status, 0) << drawn[k].message;
      EXPECT_EQ(drawn[k].init_value, alone.init_value);
      EXPECT_TRUE(same_cells(drawn[k], alone)) << words.back() << ", seed " << seeds[k];
    }
  }
}

TEST(FieldPlan, WordsThatCannotRunGiveNoPlanAndTheirMessage) {
  run_result made;
  const std::shared_ptr<const field_plan> plan =
      make_field_plan({"p", "10", "10", "0", "0", "1", "-9999", "0", "1", "5", "5", "model=cubic"}, run_callbacks{}, made);
  EXPECT_EQ(plan, nullptr);
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(made.failure, run_failure_kind::words);
  EXPECT_EQ(made.message, observe({"p", "10", "10", "0", "0", "1", "-9999", "0", "1", "5", "5", "model=cubic"}).result.message);
  const std::shared_ptr<const field_plan> usable =
      make_field_plan({"p", "10", "10", "0", "0", "1", "-9999", "0", "1", "5", "5"}, run_callbacks{}, made);
  ASSERT_NE(usable, nullptr);
  const run_result beyond = draw_field(*usable, -2147483649LL, run_callbacks{});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.message, "init_value=-2147483649 is beyond the seeds, -2147483648 .. 2147483648\n");
}

}  // namespace
