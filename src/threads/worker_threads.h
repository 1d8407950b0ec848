// Runs one piece of work on several threads: work(i) for i = 1..count-1 on
// threads of their own, work(0) on the calling thread, and returns when all
// are done. A thread that cannot be started (no thread or no memory left)
// is left out: the workers share their items through the job they are given,
// so fewer threads only make the run slower, never different. Whatever any
// worker throws (std::bad_alloc where memory runs out), every helper is
// joined before the first exception goes on to the caller: the work's data
// lives in the caller's frame and must outlast every thread that uses it.
//
// Each helper runs on a small stack of its own that is unmapped as soon as
// the helper has ended: the system's default stacks (the stack size limit,
// often 8 MiB each) would count against an address-space limit while the
// threads live and, kept for reuse, after they end, so that a run that could
// start more threads would have less memory left for what follows.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "threads/run_context.h"

// A started helper thread, or none.
struct helper_thread {
  unsigned long id = 0;
  void* stack = nullptr;  // nullptr: no thread was started
  std::exception_ptr failure;  // what its work threw, if anything
};

// Starts run(context) on a new thread; false when no thread can be had.
bool start_helper_thread(helper_thread& helper, void (*run)(void*, std::size_t), void* context, std::size_t index);

// Waits for the thread to end and releases its stack.
void join_helper_thread(helper_thread& helper);

template <class work_fn>
void run_on_worker_threads(std::size_t count, work_fn work) {
  std::vector<helper_thread> helpers;
  try {
    helpers.resize(count > 1 ? count - 1 : 0);
  } catch (const std::bad_alloc&) {
    // the work is done by this thread alone
  }
  struct shared_work {
    work_fn* work;
    helper_thread* helpers;
    run_context* context;  // the starting thread's run, which the helpers work for too
  } shared{&work, helpers.data(), current_run_context()};
  // An exception must not leave a helper's own function: it would end the
  // process. It is kept for the caller instead.
  const auto run = [](void* context, std::size_t i) {
    const shared_work& s = *static_cast<shared_work*>(context);
    const run_context_scope working_for(s.context);
    try {
      (*s.work)(i);
    } catch (...) {
      s.helpers[i - 1].failure = std::current_exception();
    }
  };
  std::size_t started = 0;
  while (started < helpers.size() && start_helper_thread(helpers[started], run, &shared, started + 1)) ++started;
  std::exception_ptr failure;
  try {
    work(std::size_t{0});
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::size_t i = 0; i < started; ++i) {
    join_helper_thread(helpers[i]);
    if (!failure) failure = helpers[i].failure;
  }
  if (failure) std::rethrow_exception(failure);
}

// Runs each(begin, end) over the items [0, count) in pieces of `piece`,
// on up to `threads` threads that take the pieces in turn.
template <class each_fn>
void share_item_ranges(int64_t count, int64_t piece, int threads, each_fn each) {
  if (count <= 0) return;
  std::atomic<int64_t> next{0};
  const int64_t pieces = (count + piece - 1) / piece;
  const auto workers = static_cast<std::size_t>(std::clamp<int64_t>(threads, 1, pieces));
  run_on_worker_threads(workers, [&](std::size_t) {
    for (int64_t i = next++; i < pieces; i = next++) each(i * piece, std::min(count, (i + 1) * piece));
  });
}

// Gives up to count workers a scratch of their own, each made by
// make(scratch&). Where memory runs out after the first, the run goes on
// with fewer workers: slower, never different. Without memory even for the
// first, the std::bad_alloc goes on to the caller.
template <class scratch_type, class make_fn>
void make_worker_scratch(std::vector<scratch_type>& scratch, int count, make_fn make) {
  for (int i = 0; i < count; ++i) {
    scratch_type s;
    try {
      make(s);
    } catch (const std::bad_alloc&) {
      if (i == 0) throw;
      break;
    }
    scratch.push_back(std::move(s));
  }
}
