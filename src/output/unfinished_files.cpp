#include "output/unfinished_files.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// A removed slot is never used again: the process is ending.
enum slot_state : int { slot_free, slot_filling, slot_armed, slot_completing, slot_removed };

struct unfinished_slot {
  std::atomic<int> state{slot_free};
  const char* temporary_path = nullptr;
  const char* line = nullptr;
};

// The grid file and its copies are written one after the other; a few
// slots leave room for more.
constexpr int slot_count = 8;
unfinished_slot slots[slot_count];

static_assert(std::atomic<int>::is_always_lock_free, "slot states are read in signal handlers");

}  // namespace

void write_whole_text(int descriptor, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(descriptor, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

int register_unfinished_file(const char* temporary_path, const char* line) {
  for (int i = 0; i < slot_count; ++i) {
    int expected = slot_free;
    if (slots[i].state.compare_exchange_strong(expected, slot_filling)) {
      slots[i].temporary_path = temporary_path;
      slots[i].line = line;
      slots[i].state.store(slot_armed, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

bool begin_completion(int slot) {
  int expected = slot_armed;
  return slots[slot].state.compare_exchange_strong(expected, slot_completing);
}

void end_completion(int slot) { slots[slot].state.store(slot_free, std::memory_order_release); }

bool release_unfinished_file(int slot) {
  int expected = slot_armed;
  return slots[slot].state.compare_exchange_strong(expected, slot_free);
}

int remove_unfinished_files(int console) {
  int removed = 0;
  for (unfinished_slot& s : slots) {
    // A rename in progress on another thread ends in a moment; its file is
    // then complete, and there is nothing to remove.
    while (s.state.load(std::memory_order_acquire) == slot_completing) {
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
    int expected = slot_armed;
    if (!s.state.compare_exchange_strong(expected, slot_removed)) continue;
    if (s.temporary_path != nullptr) ::unlink(s.temporary_path);
    if (console >= 0) write_whole_text(console, s.line);
    ++removed;
  }
  return removed;
}
