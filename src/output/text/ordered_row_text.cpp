#include "output/text/ordered_row_text.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "progress/progress_dots.h"
#include "threads/worker_threads.h"

namespace {

// Cells per batch: large enough that a write and a hand-over cost little
// against formatting it (some 200 KB of text), small enough that every
// thread has batches to take on a 1000 x 1000 grid and the buffers of many
// threads stay small (about 260 KB each at 16 bytes of room per cell).
constexpr int64_t cells_per_batch = 1 << 14;

// How the rows are cut: whole rows, rows_per_batch at a time, or, for rows
// longer than a batch, pieces_per_row pieces of one row.
struct batch_plan {
  int32_t rows_per_batch = 0;  // 0 when rows come in pieces
  int64_t pieces_per_row = 1;
  int64_t count = 0;
  std::size_t buffer_room = 0;
};

batch_plan plan_batches(const row_text_layout& layout) {
  batch_plan plan;
  const int64_t ncols = std::max<int32_t>(layout.ncols, 0);
  if (layout.nrows <= 0) return plan;
  if (ncols <= cells_per_batch) {
    plan.rows_per_batch =
        static_cast<int32_t>(std::min<int64_t>(cells_per_batch / std::max<int64_t>(ncols, 1), layout.nrows));
    plan.count = (layout.nrows + int64_t{plan.rows_per_batch} - 1) / plan.rows_per_batch;
    plan.buffer_room = static_cast<std::size_t>(plan.rows_per_batch) *
                           (static_cast<std::size_t>(ncols) * layout.cell_room + layout.row_end.size()) +
                       layout.scratch_room;
  } else {
    plan.pieces_per_row = (ncols + cells_per_batch - 1) / cells_per_batch;
    plan.count = plan.pieces_per_row * layout.nrows;
    plan.buffer_room =
        static_cast<std::size_t>(cells_per_batch) * layout.cell_room + layout.row_end.size() + layout.scratch_room;
  }
  return plan;
}

struct pipeline {
  grid_file& file;
  const row_text_layout& layout;
  format_row_cells format;
  const void* context;
  batch_plan plan;

  // Batch b is formatted into buffers[b % buffers.size()] once batch
  // b - buffers.size() is in the file. All of them lie in one block.
  std::unique_ptr<char[]> storage{};
  std::vector<char*> buffers{};
  std::vector<char*> text_end{};    // end of the text in each buffer
  std::vector<int64_t> held_batch{};  // the formatted batch a buffer holds, or -1

  std::mutex lock{};
  std::condition_variable progress{};
  int64_t next_batch = 0;  // the next batch a thread takes
  int64_t written = 0;     // batches in the file
  bool writing = false;    // a thread holds the turn to write
  bool failed = false;
};

char* format_batch(const pipeline& p, int64_t batch, char* out) {
  const row_text_layout& layout = p.layout;
  const auto append_row_end = [&] {
    std::memcpy(out, layout.row_end.data(), layout.row_end.size());
    out += layout.row_end.size();
  };
  if (p.plan.rows_per_batch > 0) {
    const int64_t first = 1 + batch * p.plan.rows_per_batch;
    const int64_t last = std::min<int64_t>(first + p.plan.rows_per_batch - 1, layout.nrows);
    for (int64_t r = first; r <= last; ++r) {
      if (layout.ncols > 0) out = p.format(p.context, static_cast<int32_t>(r), 1, layout.ncols, out);
      append_row_end();
    }
    return out;
  }
  const auto row = static_cast<int32_t>(1 + batch / p.plan.pieces_per_row);
  const int64_t piece = batch % p.plan.pieces_per_row;
  const int64_t first = 1 + piece * cells_per_batch;
  const int64_t last = std::min<int64_t>(first + cells_per_batch - 1, layout.ncols);
  out = p.format(p.context, row, static_cast<int32_t>(first), static_cast<int32_t>(last), out);
  if (piece == p.plan.pieces_per_row - 1) append_row_end();
  return out;
}

int64_t rows_ended_by(const pipeline& p, int64_t batch) {
  if (p.plan.rows_per_batch == 0) return batch % p.plan.pieces_per_row == p.plan.pieces_per_row - 1 ? 1 : 0;
  const int64_t first = 1 + batch * p.plan.rows_per_batch;
  return std::min<int64_t>(first + p.plan.rows_per_batch - 1, p.layout.nrows) - first + 1;
}

// Writes, in order, every formatted batch that is next in line; called with
// the lock held by the thread that took the turn to write.
void write_ready_batches(pipeline& p, std::unique_lock<std::mutex>& hold) {
  const auto slots = static_cast<int64_t>(p.buffers.size());
  while (!p.failed) {
    const auto slot = static_cast<std::size_t>(p.written % slots);
    if (p.held_batch[slot] != p.written) return;
    const int64_t batch = p.written;
    hold.unlock();
    const char* text = p.buffers[slot];
    const bool ok = write_grid_bytes(p.file, {text, static_cast<std::size_t>(p.text_end[slot] - text)});
    if (ok && p.layout.progress_dots) print_progress_dots(rows_ended_by(p, batch));
    hold.lock();
    p.held_batch[slot] = -1;
    if (ok) {
      ++p.written;
    } else {
      p.failed = true;
    }
    p.progress.notify_all();
  }
}

void take_batches(pipeline& p) {
  const auto slots = static_cast<int64_t>(p.buffers.size());
  std::unique_lock<std::mutex> hold(p.lock);
  while (!p.failed && p.next_batch < p.plan.count) {
    const int64_t batch = p.next_batch++;
    p.progress.wait(hold, [&] { return p.failed || batch < p.written + slots; });
    if (p.failed) return;
    const auto slot = static_cast<std::size_t>(batch % slots);
    hold.unlock();
    char* end = format_batch(p, batch, p.buffers[slot]);
    hold.lock();
    p.text_end[slot] = end;
    p.held_batch[slot] = batch;
    if (!p.writing) {
      p.writing = true;
      write_ready_batches(p, hold);
      p.writing = false;
    }
  }
}

// A thread's whole work; nothing escapes it. Formatting and writing do not
// throw; a lock that could not be taken (not expected of a plain mutex)
// ends the run as a failed write.
void run_thread(pipeline& p) noexcept {
  try {
    take_batches(p);
  } catch (...) {
    {
      const std::lock_guard<std::mutex> hold(p.lock);
      p.failed = true;
      if (p.file.error == 0) p.file.error = EIO;
    }
    p.progress.notify_all();
  }
}

// Places buffer_count buffers of the plan's room in one block, aligned for
// large pages where that is asked and worth it: false when the block cannot
// be obtained.
bool obtain_buffers(pipeline& p, std::size_t buffer_count, bool align) noexcept {
  // Large buffers start on a 2 MB boundary of their block, with the advice
  // to use 2 MB pages: each fresh 4 KB page would cost a fault at its first
  // touch (some 10 us here, several ms for the buffers of a 1000 x 1000
  // grid); the block is one huge page longer to hold the boundary.
  constexpr std::size_t huge_page = std::size_t{1} << 21;
  const auto round_up = [](std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; };
  const std::size_t room = round_up(p.plan.buffer_room, 64);
  const std::size_t used = room * buffer_count;
  const bool huge_pages = align && used >= huge_page / 8;
  const std::size_t advised = round_up(used, huge_page);
  try {
    p.storage = std::make_unique_for_overwrite<char[]>(huge_pages ? advised + huge_page : used);
    char* base = p.storage.get();
    if (huge_pages) {
      base += (huge_page - reinterpret_cast<std::uintptr_t>(base) % huge_page) % huge_page;
      ::madvise(base, advised, MADV_HUGEPAGE);  // advice only: small pages without it
    }
    p.buffers.clear();
    p.buffers.reserve(buffer_count);
    for (std::size_t i = 0; i < buffer_count; ++i) p.buffers.push_back(base + i * room);
    p.text_end.assign(buffer_count, nullptr);
    p.held_batch.assign(buffer_count, -1);
    return true;
  } catch (const std::bad_alloc&) {
    p.storage.reset();
    return false;
  }
}

}  // namespace

bool write_rows_in_order(grid_file& file, const row_text_layout& layout, format_row_cells format,
                         const void* context, int thread_count) {
  pipeline p{file, layout, format, context, plan_batches(layout)};
  if (p.plan.count == 0) return true;
  auto threads = static_cast<int>(std::clamp<int64_t>(thread_count, 1, p.plan.count));
  // One buffer per thread, and two more so that the thread writing and a
  // thread that finished early need not wait for each other. Where memory
  // is short, one thread formats and writes through a single buffer, as the
  // synthesis goes on with fewer threads: slower, never different.
  const bool obtained = (threads > 1 && obtain_buffers(p, static_cast<std::size_t>(threads) + 2, true)) ||
                        obtain_buffers(p, 1, true) || obtain_buffers(p, 1, false);
  if (!obtained) {
    file.error = ENOMEM;
    return false;
  }
  if (p.buffers.size() == 1) threads = 1;
  run_on_worker_threads(static_cast<std::size_t>(threads), [&p](std::size_t) { run_thread(p); });
  return !p.failed;
}
