#include "output/files/unfinished_files.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A removed slot is never used again: the process is ending.
enum slot_state : int { slot_free, slot_filling, slot_armed, slot_completing, slot_removed };

struct unfinished_slot {
  std::atomic<int> state{slot_free};
  int folder = -1;
  const char* temporary_name = nullptr;
  const char* line = nullptr;
};

// The grid file and its copies (at most seven) are all kept under their
// temporary names until the last is complete, with GDAL's scratch file
// beside the GeoTIFF; an ensemble keeps every realization's (its grid files
// and copies, some hundreds) until its end.
constexpr int slot_count = 4096;
unfinished_slot slots_of_run[slot_count];

constexpr int most_outputs = 16;
const char* output_lines[most_outputs];
std::atomic<int> output_count{0};
std::atomic<int> complete_outputs{0};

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

int register_unfinished_file(int folder, const char* temporary_name, const char* line) {
  for (int i = 0; i < slot_count; ++i) {
    int expected = slot_free;
    if (slots_of_run[i].state.compare_exchange_strong(expected, slot_filling)) {
      slots_of_run[i].folder = folder;
      slots_of_run[i].temporary_name = temporary_name;
      slots_of_run[i].line = line;
      slots_of_run[i].state.store(slot_armed, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

bool begin_completion(int slot) {
  int expected = slot_armed;
  return slots_of_run[slot].state.compare_exchange_strong(expected, slot_completing);
}

bool begin_completions(const int* slots, int count) {
  // In the order in which a remover visits the slots: one that has taken a
  // slot has passed the earlier ones, and waits at any slot taken here, so
  // it can only have been first at the lowest one.
  int order[slot_count];
  int taken = 0;
  for (int i = 0; i < count && taken < slot_count; ++i) order[taken++] = slots[i];
  std::sort(order, order + taken);
  for (int i = 0; i < taken; ++i) {
    if (begin_completion(order[i])) continue;
    for (int j = 0; j < i; ++j) {
      unfinished_slot& s = slots_of_run[order[j]];
      if (s.temporary_name != nullptr) ::unlinkat(s.folder, s.temporary_name, 0);
      s.state.store(slot_removed, std::memory_order_release);
    }
    return false;
  }
  return true;
}

void end_completion(int slot, bool complete) {
  // The next output becomes the one being made before the slot is free: a
  // remover waiting for the slot then names it.
  if (complete) complete_outputs.fetch_add(1);
  slots_of_run[slot].state.store(slot_free, std::memory_order_release);
}

bool release_unfinished_file(int slot) {
  int expected = slot_armed;
  return slots_of_run[slot].state.compare_exchange_strong(expected, slot_free);
}

int remove_unfinished_files() {
  int removed = 0;
  for (unfinished_slot& s : slots_of_run) {
    // A rename in progress on another thread ends in a moment; its file is
    // then complete, and there is nothing to remove.
    while (s.state.load(std::memory_order_acquire) == slot_completing) {
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
    int expected = slot_armed;
    if (!s.state.compare_exchange_strong(expected, slot_removed)) continue;
    if (s.temporary_name != nullptr) ::unlinkat(s.folder, s.temporary_name, 0);
    ++removed;
  }
  return removed;
}

int removal_lines(const char** lines, int max_lines) {
  int count = 0;
  for (const unfinished_slot& s : slots_of_run) {
    if (s.state.load(std::memory_order_acquire) == slot_removed && count < max_lines) lines[count++] = s.line;
  }
  if (count == 0 && max_lines > 0) {
    const int next = complete_outputs.load();
    if (next < output_count.load(std::memory_order_acquire)) lines[count++] = output_lines[next];
  }
  return count;
}

void set_output_lines(const char* const* lines, int count) {
  if (count > most_outputs) count = most_outputs;
  for (int i = 0; i < count; ++i) output_lines[i] = lines[i];
  complete_outputs.store(0);
  output_count.store(count, std::memory_order_release);
}

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                           SIGIO, SIGPWR, SIGSTKFLT}) {
    sigaddset(&set, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}
