// End-to-end: the real binary, its console bytes, exit status and file bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary_run_test.h"

namespace {

// The usage text is compared byte for byte against standard output, so any change to the binary's
// usage wording, spacing or trailing blanks must be copied here exactly.
const std::string usage_and_help =
    "usage: randgrid <name> <ncols> <nrows> <xll> <yll> <cs> <nodata_value>\n"
    "<average> <stand.dev.> <corr-length-x> <corr-length-y> [init_value=<init_value>] [cm_log=0|1]\n"
    "ncols : number of columns\n"
    "nrows : number of rows\n"
    "xll   : x-coordinate of lower left corner\n"
    "yll   : y-coordinate of lower left corner\n"
    "cs    : cellsize\n"
    "nodata_value: a value that markes nodata-cells e.g -9999 (only used for the header)\n"
    "average  : average value of the random grid cell values\n"
    "stand.dev: standard deviation of the random grid cell values\n"
    "corr-lenght-x: correlation lengt in x-direction\n"
    "corr-lenght-y: correlation lengt in y-direction\n"
    "init_value: for initialising the random generator \n"
    "            (default: initializing with actual system time)\n"
    "cm_log=1|0   if \"cm_log=1\", then results will be interpreted as logarithms, i.e., they will be "
    "konverted into their powers to the base 10;\n"
    " if \"cm_log=0\", nothing is done\n";

// Standard error after the usage: where the words the usage leaves out are.
const std::string more_words =
    "more optional words (see man randgrid): threads= esri= png= tif= crs= kernel= method= model= nu= angle= "
    "units= synthesis= modes= data= data_field= kriging= kriged= kriged_sd= realizations= grids= mean= sd= exceed= stack=\n";

// Builds the six header lines with each label padded to thirteen columns and CR LF endings; for
// example, header("1", "1", "0", "0", "1", "-9999") starts with "ncols        1\r\n". Tests
// compare it as the exact prefix of the grid file.
std::string header(const std::string& ncols, const std::string& nrows, const std::string& xll,
                   const std::string& yll, const std::string& cs, const std::string& nodata) {
  return "ncols        " + ncols + "\r\nnrows        " + nrows + "\r\nxll          " + xll +
         "\r\nyll          " + yll + "\r\ncs           " + cs + "\r\nnodata_value " + nodata + "\r\n";
}

// Each test here passes an optional memory limit in bytes; a run with no limit passes 0 and sets
// nothing.
class Cli : public binary_run_test {
 protected:
  // The eleven positional words with the given size, grid file "g.txt".
  // Under the sanitizers no address-space limit leaves room for the
  // terabytes they reserve; their allocator's own limit on one allocation
  // then fails the same large allocations.
  run_result run(std::vector<std::string> args, long long address_space = 0) {
    // Only the limit is set here; the base class fills in the folder.
    run_options options;
#ifdef RANDGRID_SANITIZED
    // Under sanitizers the limit becomes an allocator limit in MiB instead; for example, 1LL << 30
    // becomes max_allocation_size_mb=1024 and 64LL << 20 becomes 64.
    if (address_space > 0) {
      // Whatever ASAN_OPTIONS the test environment already has is kept, and the new keys are
      // appended after a colon.
      const char* asan = std::getenv("ASAN_OPTIONS");
      options.environment = {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                             ":allocator_may_return_null=1:max_allocation_size_mb=" +
                             std::to_string(address_space >> 20)};
    }
#else
    // Without sanitizers the byte count goes straight to the run's address-space limit.
    options.address_space = address_space;
#endif
    return binary_run_test::run(args, options);
  }
};

// argc is 13 because the program name counts along with the twelve words. The console prints two
// lines with one dot per row, joined by a newline and with none at the end, so two rows give
// "..\n..".
TEST_F(Cli, WorkedExample) {
  const run_result r = run({"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1"});
  EXPECT_EQ(r.out, banner + "argc: 13\n..\n..");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(path("g.txt")), worked_example_file);
}

// Only the file name differs between the two runs, so equal bytes show that the output depends on
// the words and seed alone. The size check makes sure the comparison is not between two empty
// files.
TEST_F(Cli, SameWordsSameSeedSameBytes) {
  const std::vector<std::string> words = {"a.txt", "40", "30", "0", "0", "1", "-1", "5", "2", "0.05", "0.3",
                                          "init_value=77"};
  ASSERT_EQ(run(words).status, 0);
  std::vector<std::string> again = words;
  again[0] = "b.txt";
  ASSERT_EQ(run(again).status, 0);
  EXPECT_EQ(read_file(path("a.txt")), read_file(path("b.txt")));
  EXPECT_EQ(read_file(path("a.txt")).size() > 1000, true);
}

// With 41 rows, each of the two console lines has 41 dots. The final size bound holds because each
// of the 37 x 41 cells takes at least one character and a tab.
TEST_F(Cli, ThreadCountDoesNotChangeTheFile) {
  std::string first;
  for (const char* threads : {"threads=1", "threads=2", "threads=3"}) {
    const run_result r = run({"t.txt", "37", "41", "0", "0", "1", "-9999", "1", "2", "0.01", "0.05",
                              "init_value=8", threads});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + "argc: 14\n" + std::string(41, '.') + "\n" + std::string(41, '.')) << threads;
    const std::string file = read_file(path("t.txt"));
    if (first.empty()) first = file;
    EXPECT_EQ(file, first) << threads;
  }
  EXPECT_GT(first.size(), 37U * 41U * 2U);
}

// kernel + 7 skips the seven characters of "kernel=", so the files are named "avx512.txt" and
// "avx2.txt". A refusal must carry the processor message, and then the whole test is skipped.
TEST_F(Cli, KernelsSharingTheirCosinesWriteTheSameFile) {
  // The AVX2 and AVX-512 cosines are the same library code; where the
  // processor lacks one of them its run is refused and nothing is compared.
  const std::vector<std::string> words = {"a.txt", "45", "33", "0", "0", "1", "-9999", "0", "1", "0.01", "0.02",
                                          "init_value=5"};
  std::vector<std::string> files;
  for (const char* kernel : {"kernel=avx512", "kernel=avx2"}) {
    std::vector<std::string> args = words;
    args[0] = std::string(kernel + 7) + ".txt";
    args.push_back(kernel);
    const run_result r = run(args);
    if (r.status != 0) {
      ASSERT_NE(r.out.find("not supported by this processor"), std::string::npos) << r.out;
      GTEST_SKIP() << "processor lacks " << kernel;
    }
    files.push_back(read_file(path(args[0])));
  }
  EXPECT_EQ(files[0], files[1]);
}

// The scalar kernel must reproduce the same bytes as the default worked example.
TEST_F(Cli, ScalarReferenceKernelGivesTheWorkedExample) {
  const run_result r = run({"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1",
                            "kernel=scalar"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(path("g.txt")), worked_example_file);
}

// The kernel word is checked before the grid file is opened, so the folder stays empty and status
// is 1.
TEST_F(Cli, UnknownKernelIsRefusedBeforeAnyFile) {
  const run_result r = run({"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "kernel=fast"});
  EXPECT_EQ(r.out, banner + "argc: 13\nkernel \"fast\" is unknown or not supported by this processor\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(folder_entries(folder).empty());
}

// Ten positional words give argc 11, one short of the required eleven. The usage goes to standard
// output and the optional words go to standard error.
TEST_F(Cli, TenArgumentsPrintUsageAndCreateNothing) {
  const run_result r = run({"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1"});
  EXPECT_EQ(r.out, banner + "argc: 11\n" + usage_and_help);
  EXPECT_EQ(r.err, more_words);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(folder_entries(folder).empty());
}

TEST_F(Cli, NoArguments) {
  const run_result r = run({});
  EXPECT_EQ(r.out, banner + "argc: 1\n" + usage_and_help);
  EXPECT_EQ(r.err, more_words);
  EXPECT_EQ(r.status, 1);
}

// The xll value 3456789.123 is written as "3456789.1", eight significant digits.
TEST_F(Cli, HeaderFormattingAndRowShape) {
  const run_result r = run({"g.txt", "100", "50", "3456789.123", "0", "25", "-9999", "0", "1", "0.5", "0.5",
                            "init_value=3"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + "argc: 13\n" + std::string(50, '.') + "\n" + std::string(50, '.'));
  const std::string file = read_file(path("g.txt"));
  const std::string head = header("100", "50", "3456789.1", "0", "25", "-9999");
  ASSERT_EQ(file.substr(0, head.size()), head);
  // 50 rows of 100 tab-terminated values, CR LF after each, nothing after.
  std::size_t pos = head.size();
  // Each row must have exactly 100 tabs, one after every value including the last, and its CR LF
  // must be the only line break. The check after the loop makes sure nothing follows the 50th row.
  for (int row = 0; row < 50; ++row) {
    const std::size_t end = file.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = file.substr(pos, end - pos);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 100);
    EXPECT_EQ(line.back(), '\t');
    EXPECT_EQ(line.find('\n'), std::string::npos);
    pos = end + 2;
  }
  EXPECT_EQ(pos, file.size());
}

// Large and small header numbers switch to exponent form with three exponent digits; for example,
// 1e20 is written as "1e+020" and 0.00001 as "1e-005".
TEST_F(Cli, ThreeDigitExponentsInHeader) {
  const run_result r = run({"g.txt", "1", "1", "123456789", "-0.000123456789", "0.00001", "1e20", "0", "1", "1",
                            "1", "init_value=1"});
  ASSERT_EQ(r.status, 0);
  const std::string file = read_file(path("g.txt"));
  const std::string head = header("1", "1", "1.2345679e+008", "-0.00012345679", "1e-005", "1e+020");
  EXPECT_EQ(file.substr(0, head.size()), head);
}

// With no rows the body and both dot lines are empty, leaving "\n" after argc. With no columns
// each row is still ended by CR LF, so three rows give "\r\n\r\n\r\n".
TEST_F(Cli, EmptySides) {
  const struct {
    const char* ncols;
    const char* nrows;
    std::string console;
    std::string body;
  } table[] = {
      {"4", "0", "argc: 12\n\n", ""},
      {"0", "3", "argc: 12\n...\n...", "\r\n\r\n\r\n"},
      {"0", "0", "argc: 12\n\n", ""},
  };
  for (const auto& k : table) {
    const run_result r = run({"g.txt", k.ncols, k.nrows, "0", "0", "1", "-9999", "0", "1", "0.1", "0.1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + k.console);
    EXPECT_EQ(read_file(path("g.txt")), header(k.ncols, k.nrows, "0", "0", "1", "-9999") + k.body);
  }
}

// 268434996 is the longest row that is accepted; one more is refused in
// RowTooLongIsRefusedBeforeAnyFile.
TEST_F(Cli, GridsWithoutCellsNeedNoStorageOfTheirLength) {
  // The longest row has 268434996 cells (2 GB), and its modes would take
  // 15 GB more: neither is obtained when no cell exists. Copies of such a
  // grid are refused once the grid file is complete, which then never
  // replaces the old one.
  const struct {
    const char* ncols;
    const char* nrows;
    std::vector<std::string> extra;
    std::string console;
    std::string body;
  } table[] = {
      {"268434996", "0", {}, "argc: 12\n\n", ""},
      {"0", "3", {}, "argc: 12\n...\n...", "\r\n\r\n\r\n"},
      {"268434996", "0", {"esri=g.asc"}, "argc: 13\n\ncannot write esri grid \"g.asc\": the grid has no cells\n", ""},
      {"0", "3", {"png=g.png"}, "argc: 13\n...\n...\ncannot write png picture \"g.png\": the grid has no cells to draw\n",
       "\r\n\r\n\r\n"},
  };
  for (const auto& k : table) {
    std::vector<std::string> words = {"g.txt", k.ncols, k.nrows, "0", "0", "1", "-9999", "0", "1", "0.1", "0.1"};
    words.insert(words.end(), k.extra.begin(), k.extra.end());
    write("g.txt", "old\n");
    // A 64 MiB limit (64LL << 20) is far below the 2 GB row, so success shows that nothing of the
    // row's length is allocated. In the refused cases g.txt must still read "old\n", and the
    // folder listing shows that no other file is left behind.
    const run_result r = run(words, 64LL << 20);
    EXPECT_EQ(r.out, banner + k.console);
    EXPECT_EQ(r.status, k.extra.empty() ? 0 : 1);
    EXPECT_EQ(read_file(path("g.txt")),
              k.extra.empty() ? header(k.ncols, k.nrows, "0", "0", "1", "-9999") + k.body : "old\n");
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"g.txt"}) << k.ncols << " x " << k.nrows;
  }
}

TEST_F(Cli, ConstantAndLogarithmicCells) {
  // 10^400 is beyond the double range: written as inf, as always, and
  // told on standard error. (A length of 0, which made every cell nan, is
  // refused: FaultInjection.CorrelationLengthsOfEveryClass.)
  const struct {
    std::vector<std::string> words;
    std::string row;
    // Rows that give no init_value expect standard error to begin by reporting the seed it chose;
    // rows with an empty err expect nothing before the comparison length.
    std::string err = "seed: init_value=";
  } table[] = {
      {{"g.txt", "3", "2", "0", "0", "1", "-9999", "7.25", "0", "0.1", "0.1", "init_value=4"}, "7.25\t7.25\t7.25\t", ""},
      {{"g.txt", "3", "2", "0", "0", "1", "-9999", "2", "0", "0.1", "0.1", "cm_log=1"}, "100\t100\t100\t"},
      {{"g.txt", "2", "2", "0", "0", "1", "-9999", "400", "0", "0.1", "0.1", "cm_log=1", "init_value=3"},
       "inf\tinf\t",
       "warning: 4 of 4 cells are not finite numbers, written as inf or nan\n"},
      {{"g.txt", "2", "2", "0", "0", "1", "-9999", "2", "0", "0.1", "0.1", "cm_log=1", "cm_log=0"}, "2\t2\t"},
  };
  for (const auto& k : table) {
    const run_result r = run(k.words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.substr(0, k.err.size()), k.err) << k.words[7];
    // The not-finite warning must appear exactly when the expected row holds inf.
    EXPECT_EQ(r.err.find("not finite") != std::string::npos, k.row.find("inf") != std::string::npos) << k.words[7];
    const std::string file = read_file(path("g.txt"));
    // 20 is the length of "nodata_value -9999\r\n" (12 + 1 + 5 + 2), so body points at the first
    // cell.
    const std::size_t body = file.find("nodata_value -9999\r\n") + 20;
    EXPECT_EQ(file.substr(body), k.row + "\r\n" + k.row + "\r\n") << k.words[7];
  }
}

// Both words must yield the worked example's bytes, the same output as init_value=1.
TEST_F(Cli, SeedZeroFinishesLikeSeedOne) {
  // init_value=0 (and text without a number) would leave the generator
  // uninitialised; it stands in for seed -1, the seed of init_value=1.
  for (const char* word : {"init_value=0", "init_value=x"}) {
    const run_result r = run({"z.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("z.txt")), worked_example_file);
  }
}

// The first run makes "plain" a regular file, a 1 x 1 grid, so "plain/g.txt" fails with Not a
// directory. The before copy then shows that the failed runs leave it untouched.
TEST_F(Cli, UnopenableGridFileIsReportedAndNothingIsCreated) {
  ASSERT_EQ(run({"plain", "1", "1", "0", "0", "1", "0", "0", "1", "1", "1"}).status, 0);  // a regular file
  const struct {
    std::string name;
    std::string reason;
  } table[] = {
      {"missing/g.txt", "No such file or directory"},
      {"plain/g.txt", "Not a directory"},
      {".", "Is a directory"},
  };
  for (const auto& k : table) {
    const std::string before = read_file(path("plain"));
    const run_result r = run({k.name, "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2"});
    EXPECT_EQ(r.out, banner + "argc: 12\ncannot open grid file \"" + k.name + "\": " + k.reason + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"plain"});
    EXPECT_EQ(read_file(path("plain")), before);
  }
}

// /dev/full opens but refuses writes, so the failure is reported as a write error with the
// system's reason, not as an open error.
TEST_F(Cli, FullDiskIsReported) {
  const run_result r = run({"/dev/full", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2"});
  EXPECT_EQ(r.out, banner + "argc: 12\ncannot write grid file \"/dev/full\": No space left on device\n");
  EXPECT_EQ(r.status, 1);
}

// Negative sizes are reported before the product check, and word values beyond int range appear as
// -2147483648 or 2147483647. For example, 46340 gives 46341 x 46341 = 2147488281, while
// 99999999999 on both sides gives 2147483648 squared = 4611686018427387904.
TEST_F(Cli, SizesOutsideTheGridAreRefusedBeforeAnyFile) {
  const struct {
    const char* ncols;
    const char* nrows;
    std::string message;
  } table[] = {
      {"-3", "2", "negative grid size: ncols -3, nrows 2\n"},
      {"3", "-1", "negative grid size: ncols 3, nrows -1\n"},
      {"-99999999999", "-2147483648", "negative grid size: ncols -2147483648, nrows -2147483648\n"},
      {"46340", "46340", "grid too large: (nrows + 1) x (ncols + 1) = 2147488281 cells, more than 2147483647\n"},
      {"2147483647", "0", "grid too large: (nrows + 1) x (ncols + 1) = 2147483648 cells, more than 2147483647\n"},
      {"0", "2147483647", "grid too large: (nrows + 1) x (ncols + 1) = 2147483648 cells, more than 2147483647\n"},
      {"99999999999", "99999999999",
       "grid too large: (nrows + 1) x (ncols + 1) = 4611686018427387904 cells, more than 2147483647\n"},
  };
  for (const auto& k : table) {
    const run_result r = run({"g.txt", k.ncols, k.nrows, "0", "0", "1", "-9999", "0", "1", "0.1", "0.2"});
    EXPECT_EQ(r.out, banner + "argc: 12\n" + k.message);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(folder_entries(folder).empty());
  }
}

// This is one cell more than the longest accepted row, and it is refused before any file is
// created.
TEST_F(Cli, RowTooLongIsRefusedBeforeAnyFile) {
  const run_result r = run({"g.txt", "268434997", "0", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2"});
  EXPECT_EQ(r.out, banner + "argc: 12\ntoo long grid rows\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(folder_entries(folder).empty());
}

// The second row passes the size check exactly: 1 x 2147483647 equals the limit. Its pointer table
// of about 17 GB then fails under the 1 GiB limit.
TEST_F(Cli, StorageFailuresKeepTheOldFile) {
  const struct {
    const char* ncols;
    const char* nrows;
    std::string message;
  } table[] = {
      // 3.2 GB of cells against 1 GiB: the first chunk (2.1 GB) fails.
      {"20000", "20000", "memory allocation error 2 in matrix()\n"},
      // A table of 17 GB of row pointers fails before any chunk.
      {"0", "2147483646", "memory allocation error 1 in matrix()\n"},
  };
  for (const bool old_file : {true, false}) {
    for (const auto& k : table) {
      // The file is removed on each pass so that every case starts from the state it names: an old
      // file or no file at all.
      std::system(("rm -f '" + path("g.txt") + "'").c_str());
      if (old_file) std::system(("echo old > '" + path("g.txt") + "'").c_str());
      const run_result r =
          run({"g.txt", k.ncols, k.nrows, "0", "0", "1", "-9999", "0", "1", "0.1", "0.2"}, 1LL << 30);
      EXPECT_EQ(r.out, banner + "argc: 12\n" + k.message);
      EXPECT_EQ(r.status, 1);
      if (old_file) {
        EXPECT_EQ(read_file(path("g.txt")), "old\n") << k.message;
        EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"g.txt"});
      } else {
        EXPECT_TRUE(folder_entries(folder).empty()) << k.message;
      }
    }
  }
}

// Eight 200-character directories plus "g.txt" give a 1613-character name, so the binary must
// handle paths far beyond short fixed buffers.
TEST_F(Cli, LongFileNameIsAccepted) {
  std::string name;
  for (int i = 0; i < 8; ++i) name += std::string(200, 'd') + "/";
  ASSERT_EQ(std::system(("mkdir -p '" + path(name) + "'").c_str()), 0);
  name += "g.txt";
  ASSERT_GT(name.size(), 1200U);
  const run_result r = run({name, "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", "init_value=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(path(name)), worked_example_file);
}

}  // namespace
