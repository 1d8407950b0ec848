// End-to-end: randgrid-variogram from measured points to randgrid's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "binary_run_test.h"

namespace {

// Adds a way to run randgrid-variogram, while the plain run() makes the fields it reads, in the
// same test folder.
class Variogram : public binary_run_test {
 protected:
  // Same as run(), with only the binary switched to the variogram tool; every other option keeps
  // its default.
  run_result variogram(const std::vector<std::string>& args) const {
    run_options options;
    options.binary = RANDGRID_VARIOGRAM_BINARY;
    return run(args, options);
  }
  // A 30 x 30 exponential field with a nugget, as measured data: its grid file.
  void make_field() const {
    // Writes f.txt; its first seven words are reused below with g.txt as the header of a new grid.
    // A nonzero status ends only this helper, with randgrid's output in the message.
    const run_result r = run({"f.txt", "30", "30", "500000", "4100000", "10", "-9999", "5", "1", "80", "80",
                              "init_value=7", "model=nugget:0.1,exponential:0.9", "units=map"});
    ASSERT_EQ(r.status, 0) << r.out;
  }
};

// Returns the last line before any run of trailing newlines, without its newline. For "a\nbc\n\n",
// end is 3 (the 'c') and start is 1, so the result is "bc". With no newline before end the line
// starts at 0, and empty text gives an empty string.
std::string last_line(const std::string& text) {
  const std::size_t end = text.find_last_not_of('\n');
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Fits three models on one thread and then on two. The table, the cross-validation file and the
// printed report must be the same bytes both times. Only the first run asks for a PNG, so stdout
// must not depend on png=.
TEST_F(Variogram, GridFileToRandgridWordsTheSameOnAnyThreadCount) {
  make_field();
  // (Matern's nu and range are not both seen by 30 x 30 cells: its range
  // runs to the end of the search, a case of its own below.)
  const run_result one =
      variogram({"f.txt", "model=exponential,spherical,gaussian", "threads=1", "table=t.csv", "cv=c.csv", "png=v.png"});
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_EQ(one.err, "");
  const std::string table = read_file(path("t.csv"));
  const std::string cv = read_file(path("c.csv"));
  // rfind(prefix, 0) == 0 is a starts-with test. The header names the candidate models in the
  // order model= lists them.
  EXPECT_EQ(table.rfind("lag,gamma,pairs,exponential,spherical,gaussian\n", 0), 0u);
  EXPECT_EQ(cv.rfind("x,y,value,prediction,error,sd\n", 0), 0u);
  // The picture: a PNG of 900 x 600 pixels.
  const std::string png = read_file(path("v.png"));
  // 24 bytes covers the signature and the width and height read next, so both substr calls stay in
  // range.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Bytes 16 to 23 are the IHDR chunk's width and height as big-endian 32-bit numbers: 0x384 = 900
  // and 0x258 = 600.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x03\x84\0\0\x02\x58", 8));
  // One cross-validated row per cell.
  EXPECT_EQ(std::count(cv.begin(), cv.end(), '\n'), 1 + 900);
  const run_result two =
      variogram({"f.txt", "model=exponential,spherical,gaussian", "threads=2", "table=t2.csv", "cv=c2.csv"});
  EXPECT_EQ(two.out, one.out);
  EXPECT_EQ(read_file(path("t2.csv")), table);
  EXPECT_EQ(read_file(path("c2.csv")), cv);

  // The last line gives randgrid a model it takes, with the data.
  std::istringstream words(last_line(one.out));
  // The last line's words follow these seven, so the model word must be the fifth of them, landing
  // at index 11.
  std::vector<std::string> args = {"g.txt", "30", "30", "500000", "4100000", "10", "-9999"};
  for (std::string w; words >> w;) args.push_back(w);
  // At least six words from the last line, and the last of them must be units=map.
  ASSERT_GE(args.size(), 13u) << one.out;
  EXPECT_EQ(args.back(), "units=map");
  EXPECT_EQ(args[11].rfind("model=", 0), 0u) << one.out;
  args.push_back("init_value=1");
  // The run must succeed with empty stderr, so randgrid takes every fitted word without a warning.
  const run_result field = run(args);
  EXPECT_EQ(field.status, 0) << field.out << field.err;
  EXPECT_EQ(field.err, "");
}

// One randgrid run writes all three copies, so the report printed for the TIFF and for the ASCII
// grid must match the grid file's byte for byte.
TEST_F(Variogram, RastersGdalReadsGiveTheGridFilesPoints) {
  // The same field as a grid file, a GeoTIFF and an Esri ASCII grid: the
  // same cells at the same centres, the same study.
  const run_result made = run({"f.txt", "30", "30", "500000", "4100000", "10", "-9999", "5", "1", "80", "80",
                               "init_value=7", "model=nugget:0.1,exponential:0.9", "units=map", "tif=f.tif",
                               "esri=f.asc"});
  ASSERT_EQ(made.status, 0) << made.out;
  const run_result grid = variogram({"f.txt", "model=exponential", "crossvalidation=0"});
  ASSERT_EQ(grid.status, 0) << grid.out;
  for (const char* copy : {"f.tif", "f.asc"}) {
    const run_result r = variogram({copy, "model=exponential", "crossvalidation=0"});
    EXPECT_EQ(r.out, grid.out) << copy << r.err;
  }
}

// Cutoff 200 and width 20 must give 10 distance classes (200 / 20). Even a single candidate is
// reported as chosen by the weighted sum of squares, and the last line ends with its model word
// and units=map.
TEST_F(Variogram, OneModelWithoutCrossValidationOrNugget) {
  make_field();
  const run_result r = variogram({"f.txt", "model=exponential", "crossvalidation=0", "nugget=0", "cutoff=200",
                                  "width=20"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("900 points, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" in 10 distance classes of 20 up to 200\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("chosen: exponential (the least weighted sum of squares)\n"), std::string::npos);
  const std::string words = last_line(r.out);
  EXPECT_NE(words.find(" model=exponential units=map"), std::string::npos) << words;
}

// Matern is left out with a warning while exponential is still fitted. The PNG under a missing
// folder then fails the run with status 1, and t.csv must still hold "old": the failed picture
// keeps the table from being replaced too.
TEST_F(Variogram, AModelWithoutARangeIsLeftOutAndAFailedOutputKeepsEveryOldFile) {
  make_field();
  write("t.csv", "old");
  const run_result r = variogram({"f.txt", "model=matern,exponential", "crossvalidation=0", "table=t.csv",
                                  "png=missing/v.png"});
  EXPECT_EQ(r.status, 1);
  // Only the start is checked, since the warning goes on with values inside the parentheses.
  EXPECT_EQ(r.err.rfind("warning: model matern cannot be fitted: its range runs to the end of the search (", 0), 0u)
      << r.err;
  EXPECT_EQ(r.out, "cannot write png picture \"missing/v.png\": No such file or directory\n");
  EXPECT_EQ(read_file(path("t.csv")), "old");
}

TEST_F(Variogram, AnisotropyFindsTheLongAxisAndTheSameOnAnyThreadCount) {
  // Gaussian, 16 x 4 map units with the long axis at 30 degrees (one field:
  // its own angle is some degrees off).
  const run_result made = run({"f.txt", "120", "120", "0", "0", "1", "-9999", "0", "1", "16", "4", "init_value=3",
                               "model=gaussian", "angle=30", "units=map"});
  ASSERT_EQ(made.status, 0) << made.out;
  // With anisotropy=1 the fit runs along a major and a minor axis. Cutoff 30 keeps the lags within
  // a quarter of the 120-cell side.
  const run_result one = variogram({"f.txt", "anisotropy=1", "model=gaussian,exponential", "crossvalidation=0",
                                    "cutoff=30", "threads=1", "table=t.csv"});
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  // The fitted table gains columns for the second range and the angle.
  EXPECT_NE(one.out.find("range y      angle   nu"), std::string::npos) << one.out;
  std::istringstream words(last_line(one.out));
  std::vector<std::string> w;
  for (std::string word; words >> word;) w.push_back(word);
  // Seven words on the last line. In these checks the third and fourth are the two lengths, the
  // fifth is the model, the sixth the angle and the seventh the units.
  ASSERT_EQ(w.size(), 7u) << one.out;
  // The field was made without a nugget, so the fitted nugget must start at 0.0 and the Gaussian
  // part's share at 0.9.
  EXPECT_EQ(w[4].rfind("model=nugget:0.0", 0), 0u) << one.out;
  EXPECT_NE(w[4].find(",gaussian:0.9"), std::string::npos) << one.out;
  EXPECT_GT(std::stod(w[2]), 2.0 * std::stod(w[3])) << one.out;  // the longer length as x
  ASSERT_EQ(w[5].rfind("angle=", 0), 0u) << one.out;
  // Within 5 degrees of the 30 the field was made with, the slack the header comment allows for
  // one field's own angle.
  EXPECT_NEAR(std::stod(w[5].substr(6)), 30.0, 5.0) << one.out;
  EXPECT_EQ(w[6], "units=map");
  const std::string table = read_file(path("t.csv"));
  // The overall, major and minor groups each carry lag, gamma, pairs and one column per model, in
  // model= order.
  EXPECT_EQ(table.rfind("lag,gamma,pairs,gaussian,exponential,major_lag,major_gamma,major_pairs,major_gaussian,"
                        "major_exponential,minor_lag,minor_gamma,minor_pairs,minor_gaussian,minor_exponential\n",
                        0),
            0u)
      << table.substr(0, 200);
  const run_result two = variogram({"f.txt", "anisotropy=1", "model=gaussian,exponential", "crossvalidation=0",
                                    "cutoff=30", "threads=2", "table=t2.csv"});
  // Two threads must reproduce the one-thread report and table exactly.
  EXPECT_EQ(two.out, one.out);
  EXPECT_EQ(read_file(path("t2.csv")), table);
  // The words make a field with the data.
  std::vector<std::string> args = {"g.txt", "120", "120", "0", "0", "1", "-9999"};
  // The seven fitted words follow a 120 x 120 header. With the two points of d.csv as data, the
  // randgrid run must succeed.
  args.insert(args.end(), w.begin(), w.end());
  write("d.csv", "x,y,value\n10.5,20.5,1.5\n60.5,60.5,-1\n");
  args.push_back("data=d.csv");
  const run_result field = run(args);
  EXPECT_EQ(field.status, 0) << field.out << field.err;
}

// 260 x 200 = 52000 cells, above 50000, so the pairs are counted on the raster's lag map and the
// report must say every lag is exact.
TEST_F(Variogram, AboveFiftyThousandPointsTheLagMapCountsARastersCells) {
  const run_result made = run({"f.txt", "260", "200", "0", "0", "2", "-9999", "0", "1", "20", "20", "init_value=3",
                               "model=exponential", "units=map"});
  ASSERT_EQ(made.status, 0) << made.out;
  const run_result r = variogram({"f.txt", "model=exponential", "crossvalidation=0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The report's first line must start with the point count.
  EXPECT_EQ(r.out.rfind("52000 points, ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\ncounted by the lag map on the raster's cells: every lag exact\n\n"), std::string::npos)
      << r.out;
}

TEST_F(Variogram, BadInputIsOneLineAndNoFile) {
  // two.csv has 2 points, flat.csv has 3 equal values, and far.csv has 3 points 100 apart, so
  // cutoff 10 leaves no pair.
  write("two.csv", "x,y,value\n0,0,1\n1,0,2\n");
  write("flat.csv", "x,y,value\n0,0,1\n1,0,1\n0,1,1\n");
  write("far.csv", "x,y,value\n0,0,1\n100,0,2\n0,100,3\n");
  // Each case gives the arguments and the start of the single line expected on stdout. table=t.csv
  // is in every case, so a table written by mistake would show.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } table[] = {
      {{"missing.csv", "table=t.csv"}, "cannot read data \"missing.csv\": "},
      {{"two.csv", "table=t.csv"}, "cannot use data \"two.csv\": 2 points, a variogram needs 3 or more\n"},
      {{"flat.csv", "table=t.csv"}, "cannot use data \"flat.csv\": every value is the same, nothing varies\n"},
      {{"far.csv", "cutoff=10", "table=t.csv"},
       "cannot use data \"far.csv\": no pair of points lies within the cutoff 10\n"},
      {{"far.csv", "cutoff=0", "table=t.csv"}, "cutoff \"0\" is not a finite number above 0\n"},
      {{"far.csv", "cutoff=10", "width=20", "table=t.csv"}, "width \"20\" is above the cutoff \"10\"\n"},
      {{"far.csv", "model=circular", "table=t.csv"},
       "model \"circular\" names \"circular\": the candidates are exponential, spherical, gaussian, matern\n"},
      {{"far.csv", "kriging=universal", "table=t.csv"}, "kriging \"universal\" is unknown: simple or ordinary\n"},
      {{"far.csv", "anisotropy=yes", "table=t.csv"}, "anisotropy \"yes\" is neither 0 nor 1\n"},
  };
  for (const auto& c : table) {
    const run_result r = variogram(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    // Only the prefix is compared, because the missing file's message goes on with the system's
    // error text.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
    // The only newline must be the last character, so each error is exactly one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // one line
    // Checked after every run, because the cases share one folder.
    EXPECT_FALSE(file_exists(path("t.csv"))) << c.args[0];
  }
}

TEST_F(Variogram, UnknownWordsWarnWithTheNearestKeyword) {
  make_field();
  // The misspelt cutof=200 is ignored with a warning naming the nearest keyword, and the run still
  // exits 0.
  const run_result r = variogram({"f.txt", "cutof=200", "model=exponential", "crossvalidation=0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: optional word \"cutof=200\" is unknown and ignored; did you mean cutoff=?\n");
  // With no arguments the tool prints its usage on stdout and exits 1.
  const run_result usage = variogram({});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out.rfind("usage: randgrid-variogram <data>", 0), 0u);
}

}  // namespace
