// Runs one piece of work on several threads: work(i) for i = 1..count-1 on
// threads of their own, work(0) on the calling thread, and returns when all
// are done. A thread that cannot be started (no thread or no memory left)
// is left out: the workers share their items through the job they are given,
// so fewer threads only make the run slower, never different.
#pragma once

#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

template <class work_fn>
void run_on_worker_threads(std::size_t count, work_fn work) {
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(count > 0 ? count - 1 : 0);
    for (std::size_t i = 1; i < count; ++i) helpers.emplace_back(work, i);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  work(std::size_t{0});
  for (std::thread& h : helpers) h.join();
}
