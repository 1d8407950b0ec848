#include "threads/worker_threads.h"

#include <new>

#include <pthread.h>
#include <sys/mman.h>

namespace {

// The work itself needs a few KiB (small local arrays, the formatting of a
// cell); the rest is room for the thread's own data and the unwinding of an
// exception. The address sanitizer's frames are many times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t stack_size = std::size_t{8} << 20;
#else
constexpr std::size_t stack_size = std::size_t{256} << 10;
#endif
constexpr std::size_t guard_size = std::size_t{64} << 10;  // unmapped below the stack: an overflow faults

struct start {
  void (*run)(void*, std::size_t);
  void* context;
  std::size_t index;
};

void* thread_main(void* argument) noexcept {
  const start s = *static_cast<start*>(argument);
  delete static_cast<start*>(argument);
  s.run(s.context, s.index);  // run_on_worker_threads keeps what the work throws
  return nullptr;
}

}  // namespace

bool start_helper_thread(helper_thread& helper, void (*run)(void*, std::size_t), void* context, std::size_t index) {
  void* block = ::mmap(nullptr, guard_size + stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
  if (block == MAP_FAILED) return false;
  ::mprotect(block, guard_size, PROT_NONE);  // where this fails the stack works, without its guard
  start* s = new (std::nothrow) start{run, context, index};
  pthread_attr_t attributes;
  bool started = false;
  if (s != nullptr && ::pthread_attr_init(&attributes) == 0) {
    pthread_t id;
    if (::pthread_attr_setstack(&attributes, static_cast<char*>(block) + guard_size, stack_size) == 0 &&
        ::pthread_create(&id, &attributes, thread_main, s) == 0) {
      helper.id = id;
      started = true;
    }
    ::pthread_attr_destroy(&attributes);
  }
  if (!started) {
    delete s;
    ::munmap(block, guard_size + stack_size);
    return false;
  }
  helper.stack = block;
  return true;
}

void join_helper_thread(helper_thread& helper) {
  if (helper.stack == nullptr) return;
  ::pthread_join(static_cast<pthread_t>(helper.id), nullptr);
  ::munmap(helper.stack, guard_size + stack_size);
  helper.stack = nullptr;
}
