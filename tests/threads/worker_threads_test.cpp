#include "threads/worker_threads.h"

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(WorkerThreads, EveryHelperEndsBeforeTheCallersFailureGoesOn) {
  // The calling thread's share fails while the helpers still work on data
  // of the caller's frame: they must all have ended when the exception
  // reaches the caller. The helpers linger on purpose, so that a caller
  // that did not wait for them would see them unfinished.
  constexpr std::size_t count = 4;
  std::atomic<bool> caller_failed{false};
  std::atomic<int> finished{0};
  std::vector<int> data(count, 0);
  try {
    run_on_worker_threads(count, [&](std::size_t i) {
      if (i == 0) {
        caller_failed = true;
        throw std::bad_alloc();
      }
      while (!caller_failed) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      data[i] = static_cast<int>(i);
      ++finished;
    });
    FAIL() << "the caller's std::bad_alloc was lost";
  } catch (const std::bad_alloc&) {
    EXPECT_EQ(finished.load(), static_cast<int>(count - 1));
  }
  EXPECT_EQ(data, (std::vector<int>{0, 1, 2, 3}));
}

TEST(WorkerThreads, AHelpersFailureReachesTheCaller) {
  // Escaping a helper's own function would end the process; it is
  // rethrown to the caller once every thread has ended, the first one
  // (in the order of the workers) where several fail.
  std::atomic<int> ran{0};
  EXPECT_THROW(run_on_worker_threads(3,
                                     [&](std::size_t i) {
                                       ++ran;
                                       if (i == 2) throw std::runtime_error("helper");
                                     }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 3);
  try {
    run_on_worker_threads(3, [&](std::size_t i) {
      if (i == 1) throw std::runtime_error("one");
      if (i == 2) throw std::runtime_error("two");
    });
    FAIL() << "no failure reached the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "one");
  }
}

TEST(WorkerThreads, SharedItemsAreEachDoneOnceWhateverTheThreadCount) {
  for (const int threads : {1, 2, 7}) {
    std::vector<std::atomic<int>> done(1000);
    share_item_ranges(1000, 37, threads, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; ++i) ++done[static_cast<std::size_t>(i)];
    });
    for (const auto& d : done) ASSERT_EQ(d.load(), 1) << threads;
  }
}

}  // namespace
