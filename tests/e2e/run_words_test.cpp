// End-to-end: how the words of a run are read and reported. Keyword words
// whose paths hold other keywords, the clock's seed on standard error,
// warnings for number words that are not entirely numbers, and paths with
// control characters in messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "binary_run_test.h"

namespace {

class RunWords : public binary_run_test {};

TEST_F(RunWords, PathWordsAreTakenWholeWhateverTheyHold) {
  // Neither the seed nor cm_log changes: the file is the worked example.
  const run_result r = run({"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1",
                            "esri=init_value=5.asc", "png=cm_log=1.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path("g.txt")), worked_example_file);
  EXPECT_EQ(read_file(path("init_value=5.asc")).substr(0, 14), "ncols        3");
  EXPECT_EQ(read_file(path("cm_log=1.png")).substr(1, 3), "PNG");
}

TEST_F(RunWords, TheClockSeedIsShownAndRepeatsTheRun) {
  const std::vector<std::string> words = {"a.txt", "20", "10", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1"};
  std::vector<std::string> seeds;
  std::vector<std::string> files;
  for (const char* name : {"a.txt", "b.txt"}) {
    std::vector<std::string> args = words;
    args[0] = name;
    const run_result r = run(args);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err.rfind("seed: init_value=", 0), 0U) << r.err;
    ASSERT_EQ(r.err.back(), '\n');
    const std::string n = r.err.substr(17, r.err.size() - 18);
    ASSERT_GT(std::strtol(n.c_str(), nullptr, 10), 0) << n;
    seeds.push_back(n);
    files.push_back(read_file(path(name)));
    EXPECT_EQ(r.out, banner + "argc: 12\n" + std::string(10, '.') + "\n" + std::string(10, '.'));
  }
  // Runs in a loop differ (another process, another moment).
  EXPECT_NE(seeds[0], seeds[1]);
  EXPECT_NE(files[0], files[1]);

  std::vector<std::string> again = words;
  again[0] = "c.txt";
  again.push_back("init_value=" + seeds[0]);
  const run_result r = run(again);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");  // a given seed needs no reminder
  EXPECT_EQ(read_file(path("c.txt")), files[0]);

  // A word without a number leaves the clock's seed, which is shown after
  // the warning.
  again.back() = "init_value";
  const std::string warning = "warning: optional word \"init_value\" has no \"=\"; the seed stays as it was\n";
  const std::string err = run(again).err;
  EXPECT_EQ(err.substr(0, warning.size()), warning);
  EXPECT_EQ(err.find("seed: init_value=", warning.size()), warning.size()) << err;
}

TEST_F(RunWords, NumberWordsThatAreNotEntirelyNumbersAreUsedWithAWarning) {
  const struct {
    int position;  // 2..11
    const char* word;
    std::string warning;
    int status = 0;
  } table[] = {
      {2, "3e1", "warning: ncols \"3e1\" is not entirely a number; 3 is used\n"},
      {3, "2.9", "warning: nrows \"2.9\" is not entirely a number; 2 is used\n"},
      {4, "1,5", "warning: xll \"1,5\" is not entirely a number; 1 is used\n"},
      {6, "abc", "warning: cs \"abc\" is not entirely a number; 0 is used\n"},
      {7, "", "warning: nodata_value \"\" is not entirely a number; 0 is used\n"},
      {8, "0x10", "warning: average \"0x10\" is not entirely a number; 0 is used\n"},
      {9, "inf", "warning: stand.dev. \"inf\" is not entirely a number; 0 is used\n"},
      {10, "0.1m", "warning: corr-length-x \"0.1m\" is not entirely a number; 0.1 is used\n"},
      // The warning, then the refusal of a length of 0.
      {11, "0,05", "warning: corr-length-y \"0,05\" is not entirely a number; 0 is used\n", 1},
      {11, "1e", "warning: corr-length-y \"1e\" is not entirely a number; 1 is used\n"},
      {5, "-\x1b[2J", "warning: yll \"-\\x1b[2J\" is not entirely a number; 0 is used\n"},
      // Numbers, white space around them included: no warning.
      {2, " 3 ", ""},
      {4, "\t1e3\n", ""},
      {9, "+1.", ""},
      {10, "1e400", ""},
  };
  for (const auto& k : table) {
    std::vector<std::string> words = {"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2",
                                      "init_value=1"};
    words[k.position - 1] = k.word;
    const run_result r = run(words);
    EXPECT_EQ(r.err, k.warning) << k.word;
    EXPECT_EQ(r.status, k.status) << k.word;
    EXPECT_EQ(r.out.find("would make every cell not a number") != std::string::npos, k.status == 1) << k.word;
  }
}

TEST_F(RunWords, WordsThatDoNothingAreWarnedOfAndTheRunGoesOn) {
  // The file, standard output and the status are those of the run without
  // the words; standard error has one line for each, in order.
  const std::vector<std::string> words = {"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2"};
  std::vector<std::string> args = words;
  for (const char* w : {"init_value=1", "seed=5", "cm_log=2", "my_init_value=1", "xcm_log=0y", "verbose"}) {
    args.push_back(w);
  }
  const run_result r = run(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + "argc: 18\n..\n..");
  EXPECT_EQ(r.err,
            "warning: optional word \"seed=5\" is unknown and ignored; did you mean init_value=?\n"
            "warning: optional word \"cm_log=2\" is neither cm_log=0 nor cm_log=1; cm_log stays 0\n"
            "warning: optional word \"verbose\" is unknown and ignored\n");
  EXPECT_EQ(read_file(path("g.txt")), worked_example_file);

  // A word that does nothing before the positional words are complete
  // still gets the usage text alone: no warning, only the line that tells
  // where the other words are.
  const run_result usage = run({"g.txt", "3", "seed=5"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err.rfind("more optional words (see man randgrid):", 0), 0u) << usage.err;
  EXPECT_EQ(usage.err.find("warning"), std::string::npos) << usage.err;
}

TEST_F(RunWords, PathsInMessagesStayOnOneLine) {
  const struct {
    std::string name;
    std::string shown;
  } table[] = {
      {"new\nline/g.txt", "new\\nline/g.txt"},
      {"tab\there/g.txt", "tab\\there/g.txt"},
      {"esc\x1b[31m/g.txt", "esc\\x1b[31m/g.txt"},
      {"cr\r\x7f/g.txt", "cr\\r\\x7f/g.txt"},
      {"caf\xc3\xa9/g.txt", "caf\xc3\xa9/g.txt"},  // UTF-8 as it is
      {"\xe4\xb8\xad\xf0\x9f\x8c\x8d/g.txt", "\xe4\xb8\xad\xf0\x9f\x8c\x8d/g.txt"},
      // A backslash is doubled: this name and the one with a line end differ.
      {"new\\nline/g.txt", "new\\\\nline/g.txt"},
      // C1 controls (here NEL and CSI) and bytes that are not UTF-8 (Latin-1).
      {"nel\xc2\x85\xc2\x9b" "2J/g.txt", "nel\\xc2\\x85\\xc2\\x9b2J/g.txt"},
      {"caf\xe9/g.txt", "caf\\xe9/g.txt"},
  };
  for (const auto& k : table) {
    const run_result r = run({k.name, "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1"});
    EXPECT_EQ(r.out, banner + "argc: 13\ncannot open grid file \"" + k.shown + "\": No such file or directory\n");
    EXPECT_EQ(r.status, 1);
  }
  const run_result r = run({"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1",
                            "esri=a\nb/g.asc"});
  EXPECT_EQ(r.out, banner + "argc: 14\n..\n..\ncannot write esri grid \"a\\nb/g.asc\": No such file or directory\n");
  // Words in warnings and refusals alike.
  const run_result words = run({"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1",
                                "x\\y\xc2\x9b\xff=1", "method=\xc2\x85"});
  EXPECT_EQ(words.err, "warning: optional word \"x\\\\y\\xc2\\x9b\\xff=1\" is unknown and ignored\n");
  EXPECT_EQ(words.out, banner + "argc: 15\nmethod \"\\xc2\\x85\" is unknown\n");
  EXPECT_EQ(words.status, 1);
}

}  // namespace
