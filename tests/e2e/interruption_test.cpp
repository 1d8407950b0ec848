// End-to-end: signals as schedulers, terminals and nohup send them. Every
// signal that would end the run removes its temporary file first and ends
// it with that signal's status; a signal ignored at the start stays ignored;
// a console nobody reads never holds the end up; what SIGKILL leaves, the
// next run on the same name removes; the line names the output being made,
// also before any output is open, while the data's system is factored.
// Each run is held among its rows by a console pipe nobody reads, or at a
// FIFO nobody opens, or is seen in its phase, so no timing is involved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "binary_run_test.h"
#include "shell_command.h"

namespace {

// 5000 rows of one cell: once the synthesis' dots and the first row's dot
// are read, the run writes rows until its console pipe (one page) is full.
const std::string synthesis_dots = std::string(5000, '.') + "\n";

std::vector<std::string> held_words(const std::string& name) {
  return {name, "1", "5000", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "init_value=1", "threads=2"};
}

bool only_dots(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
}

bool is_temporary_of(const std::string& entry, const std::string& name) {
  const std::string start = "." + name + ".";
  return entry.size() > start.size() + 5 && entry.compare(0, start.size(), start) == 0 &&
         entry.compare(entry.size() - 5, 5, ".part") == 0;
}

class Interruption : public binary_run_test {
 protected:
  void SetUp() override {
    binary_run_test::SetUp();
    write_old("g.txt");
  }
  void write_old(const std::string& name) const {
    std::FILE* file = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("old\n", file);
    std::fclose(file);
  }
  // Starts the held run and reads until it is among its rows.
  running_binary start_held(std::string& out, const std::vector<int>& ignored = {}) const {
    running_binary r = start_randgrid_binary(held_words("g.txt"), folder, ignored);
    EXPECT_TRUE(read_output_until(r, out, synthesis_dots + ".")) << out.substr(0, 200);
    return r;
  }
};

TEST_F(Interruption, EverySignalThatEndsTheRunRemovesItsFile) {
  // Those the shell sends keep their statuses (128 + the number); the others
  // end the run by the signal's own default action, so that the parent sees
  // which signal it was. Each first frees the name, then prints the line.
  const struct {
    int signal;
    bool by_signal;
  } table[] = {{SIGINT, false},  {SIGTERM, false},   {SIGHUP, false},  {SIGQUIT, true},
               {SIGUSR1, true},  {SIGUSR2, true},    {SIGALRM, true},  {SIGXCPU, true},
               {SIGVTALRM, true}, {SIGPROF, true},   {SIGRTMIN, true}};
  for (const auto& k : table) {
    std::string out;
    running_binary r = start_held(out);
    signal_with_empty_console(r, out, k.signal);
    EXPECT_EQ(finish_run(r, out), 128 + k.signal) << k.signal;
    EXPECT_EQ(WIFSIGNALED(r.wait_status), k.by_signal) << k.signal;
    const std::string start = banner + "argc: 14\n" + synthesis_dots;
    const std::string end = "\ninterrupted: g.txt left unchanged\n";
    ASSERT_GT(out.size(), start.size() + end.size()) << k.signal;
    EXPECT_EQ(out.substr(0, start.size()), start) << k.signal;
    EXPECT_TRUE(only_dots(out.substr(start.size(), out.size() - start.size() - end.size()))) << k.signal;
    EXPECT_EQ(out.substr(out.size() - end.size()), end) << k.signal;
    EXPECT_EQ(read_file(path("g.txt")), "old\n") << k.signal;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"g.txt"}) << k.signal;
  }
}

TEST_F(Interruption, AConsoleNobodyReadsNeverHoldsTheEndUp) {
  // The console pipe stays full: the line cannot be written and is dropped,
  // whole; the run still ends at once and frees the name.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
    std::string out;
    running_binary r = start_held(out);
    ASSERT_EQ(::kill(r.pid, signal), 0);
    EXPECT_EQ(wait_for_end(r, 30), 128 + signal) << signal;  // a hang is killed after 30 s: 137
    EXPECT_EQ(read_file(path("g.txt")), "old\n") << signal;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"g.txt"}) << signal;
    finish_run(r, out);
    const std::string start = banner + "argc: 14\n" + synthesis_dots;
    ASSERT_GT(out.size(), start.size()) << signal;
    EXPECT_EQ(out.substr(0, start.size()), start);
    EXPECT_TRUE(only_dots(out.substr(start.size()))) << signal;
  }
}

TEST_F(Interruption, SignalsIgnoredAtTheStartStayIgnored) {
  // As under nohup (SIGHUP) and in a background job of a script (SIGINT).
  ASSERT_EQ(run({"h.txt", "1", "5000", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "init_value=1"}).status, 0);
  const std::string complete = read_file(path("h.txt"));
  std::string out;
  running_binary r = start_held(out, {SIGHUP, SIGINT});
  ASSERT_EQ(::kill(r.pid, SIGHUP), 0);
  ASSERT_EQ(::kill(r.pid, SIGINT), 0);
  EXPECT_EQ(finish_run(r, out), 0);
  EXPECT_EQ(out, banner + "argc: 14\n" + synthesis_dots + std::string(5000, '.'));
  EXPECT_EQ(read_file(path("g.txt")), complete);
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"g.txt", "h.txt"}));
}

TEST_F(Interruption, WhatSigkillLeavesTheNextRunOnTheNameRemoves) {
  std::string out;
  running_binary killed = start_held(out);
  ASSERT_EQ(::kill(killed.pid, SIGKILL), 0);
  EXPECT_EQ(finish_run(killed, out), 128 + SIGKILL);
  std::vector<std::string> entries = folder_entries(folder);
  ASSERT_EQ(entries.size(), 2U);
  const std::string abandoned = entries[0];
  ASSERT_TRUE(is_temporary_of(abandoned, "g.txt")) << abandoned;

  // What the next run must leave alone: a live run's temporary file on the
  // same name, a file killed on another name, and names of other forms.
  std::string live_out;
  running_binary live = start_held(live_out);
  write_old(".other.txt.12345.0badcafe.part");
  write_old(".g.txt.12345.notatag.part");
  write_old(".g.txt.part");
  entries = folder_entries(folder);
  std::string live_temporary;
  for (const std::string& e : entries) {
    if (is_temporary_of(e, "g.txt") && e != abandoned && e != ".g.txt.12345.notatag.part") live_temporary = e;
  }
  ASSERT_FALSE(live_temporary.empty());

  const run_result next = run({"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1"});
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(read_file(path("g.txt")), worked_example_file);
  std::vector<std::string> kept = {".g.txt.12345.notatag.part", ".g.txt.part", ".other.txt.12345.0badcafe.part",
                                   live_temporary, "g.txt"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(folder_entries(folder), kept);
  // The live run was not disturbed: it completes its own file.
  EXPECT_EQ(finish_run(live, live_out), 0);
  EXPECT_FALSE(file_exists(path(live_temporary)));
  EXPECT_EQ(read_file(path("g.txt")).substr(0, 14), "ncols        1");
}

// True while the run waits in the open of a FIFO for writing, for its
// reader: the only open for writing that waits.
bool waits_in_fifo_open(int pid) {
  const std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
  unsigned long number = 0;
  unsigned long long folder = 0;
  unsigned long long name = 0;
  unsigned long long flags = 0;
  return std::sscanf(call.c_str(), "%lu %llx %llx %llx", &number, &folder, &name, &flags) == 4 &&
         number == SYS_openat && (flags & O_ACCMODE) == O_WRONLY;
}

// True once a run has this much resident memory, or has ended.
bool resident_or_ended(int pid, long long kib) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmRSS:");
  return at == std::string::npos || std::atoll(status.c_str() + at + 6) >= kib;
}

TEST_F(Interruption, TheDataBeingFactoredEndInOrder) {
  // 4,000 data: their system is 128 MB, filled and factored (seconds of
  // work) before any output is opened. Once that much is resident the run
  // is among those steps; the signal ends it with the line and the status.
  require_gdal();
  write("d.csv", measured_points_csv(4000, 200));
  for (const int signal : {SIGINT, SIGTERM}) {
    running_binary r = start_randgrid_binary({"g.txt", "200", "200", "0", "0", "1", "-9999", "0", "1", "1", "1",
                                              "init_value=1", "model=exponential", "data=d.csv", "kriged=k.txt"},
                                             folder);
    ASSERT_TRUE(wait_until([&] { return resident_or_ended(r.pid, 128 << 10); }));
    ASSERT_EQ(::kill(r.pid, signal), 0);
    std::string out;
    EXPECT_EQ(finish_run(r, out), 128 + signal) << signal;
    EXPECT_FALSE(WIFSIGNALED(r.wait_status)) << signal;
    EXPECT_EQ(out, banner + "argc: 16\ninterrupted: g.txt left unchanged\n") << signal;
    EXPECT_EQ(read_file(path("g.txt")), "old\n") << signal;
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"d.csv", "g.txt"})) << signal;
  }
}

class OutputBeingMade : public Interruption {
 protected:
  // The files of an uninterrupted run, for comparison.
  void make_reference() {
    ASSERT_EQ(run({"r.txt", "100", "100", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "init_value=1", "esri=r.asc"})
                  .status,
              0);
    grid = read_file(path("r.txt"));
    esri = read_file(path("r.asc"));
  }
  // The contents of name's temporary file; empty while there is none.
  std::string temporary_contents(const std::string& name) const {
    for (const std::string& entry : folder_entries(folder)) {
      if (is_temporary_of(entry, name)) return read_file(path(entry));
    }
    return {};
  }
  std::string grid;
  std::string esri;
};

TEST_F(OutputBeingMade, FinishedOutputsAreNamedWhileACopyWaitsForItsReader) {
  // The grid file is complete under its temporary name and the esri= FIFO
  // has no reader: the run waits in its open. The signal removes the grid
  // file, which keeps its old contents; nothing was written to the FIFO.
  make_reference();
  ASSERT_EQ(::mkfifo(path("f.asc").c_str(), 0644), 0);
  write_old("g.png");
  running_binary r = start_randgrid_binary(
      {"g.txt", "100", "100", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "init_value=1", "esri=f.asc", "png=g.png"},
      folder);
  ASSERT_TRUE(wait_until([&] { return temporary_contents("g.txt") == grid && waits_in_fifo_open(r.pid); }));
  ASSERT_EQ(::kill(r.pid, SIGINT), 0);
  std::string out;
  EXPECT_EQ(finish_run(r, out), 128 + SIGINT);
  const std::string dots(100, '.');
  EXPECT_EQ(out, banner + "argc: 15\n" + dots + "\n" + dots + "\ninterrupted: g.txt left unchanged\n");
  EXPECT_EQ(read_file(path("g.txt")), "old\n");
  EXPECT_EQ(read_file(path("g.png")), "old\n");
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"f.asc", "g.png", "g.txt", "r.asc", "r.txt"}));
}

TEST_F(OutputBeingMade, EveryFinishedOutputIsNamedAndKeepsItsOldFile) {
  // The esri= copy is complete under its temporary name too, and the png=
  // FIFO has no reader.
  make_reference();
  ASSERT_EQ(::mkfifo(path("p.png").c_str(), 0644), 0);
  write_old("g.asc");
  running_binary r = start_randgrid_binary(
      {"g.txt", "100", "100", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "init_value=1", "esri=g.asc", "png=p.png"},
      folder);
  ASSERT_TRUE(wait_until([&] { return temporary_contents("g.asc") == esri && waits_in_fifo_open(r.pid); }));
  ASSERT_EQ(::kill(r.pid, SIGTERM), 0);
  std::string out;
  EXPECT_EQ(finish_run(r, out), 128 + SIGTERM);
  const std::string dots(100, '.');
  EXPECT_EQ(out, banner + "argc: 15\n" + dots + "\n" + dots +
                     "\ninterrupted: g.txt left unchanged\ninterrupted: g.asc left unchanged\n");
  EXPECT_EQ(read_file(path("g.txt")), "old\n");
  EXPECT_EQ(read_file(path("g.asc")), "old\n");
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"g.asc", "g.txt", "p.png", "r.asc", "r.txt"}));
}

}  // namespace
