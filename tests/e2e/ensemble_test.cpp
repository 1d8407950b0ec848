// End-to-end: realizations=K draws K fields from one set-up; realization i
// is the single run of its seed, byte for byte, and the summaries are the
// realizations' own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "binary_run_test.h"
#include "digits/real_form.h"

namespace {

// Fixture whose helper reads a written grid back as numbers, so the summary files can be checked
// against sums over the realizations' own cells.
class Ensemble : public binary_run_test {
 protected:
  // A grid file's cells, row after row.
  std::vector<double> cells(const std::string& name) const {
    // Reads the whole file, skips its six header lines, then takes every whitespace-separated word
    // as a number in row order; a word strtod cannot convert becomes 0.
    std::istringstream text(read_file(path(name)));
    std::string line;
    for (int k = 0; k < 6; ++k) std::getline(text, line);
    std::vector<double> values;
    for (std::string word; text >> word;) values.push_back(std::strtod(word.c_str(), nullptr));
    return values;
  }
};

// The shared grid: 40 columns by 30 rows (1200 cells, 30 dots per pass on the console), then the
// remaining grid parameters, all in map units.
const std::vector<std::string> grid = {"40", "30", "500000", "4100000", "10", "-9999", "2", "0.5", "80", "50",
                                       "units=map"};

// The argument list is the output name, then the shared grid, then the test's extra words.
std::vector<std::string> words(const std::string& name, std::vector<std::string> more) {
  std::vector<std::string> w = {name};
  w.insert(w.end(), grid.begin(), grid.end());
  w.insert(w.end(), more.begin(), more.end());
  return w;
}

// The text the program itself writes for a value; format_real's result is taken as the length of
// the text it filled in.
std::string real_text(double v) {
  char text[real_form_capacity + 1];
  return std::string(text, format_real(v, text));
}

// Each ensemble member must equal, byte for byte, a plain run with the matching seed, for spectral
// and embedding synthesis, with and without data.
TEST_F(Ensemble, EachRealizationIsTheSingleRunOfItsSeed) {
  write("d.csv", "x,y,value\n500105,4100105,3.5\n500230.5,4100211,1\n");
  const struct {
    std::vector<std::string> more;
  } cases[] = {
      {{}},
      {{"synthesis=embedding"}},
      {{"data=d.csv", "kriged=k.txt"}},
      {{"data=d.csv", "synthesis=embedding", "model=nugget:0.2,exponential:0.8"}},
      {{"data=d.csv", "model=nugget:0.2,exponential:0.8"}},  // each realization's nugget at the data its own
  };
  for (const auto& c : cases) {
    std::vector<std::string> more = c.more;
    // With init_value=-6 and three realizations, realization i matches init_value=6+i-1:
    // realization 2 is the run with init_value=7, so the sign of the seed does not change the
    // fields.
    more.insert(more.end(), {"init_value=-6", "realizations=3", "esri=e.asc"});
    const run_result r = run(words("e.txt", more));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (int i = 1; i <= 3; ++i) {
      std::vector<std::string> single = c.more;
      single.insert(single.end(), {"init_value=" + std::to_string(6 + i - 1), "esri=s.asc"});
      ASSERT_EQ(run(words("s.txt", single)).status, 0);
      const std::string n = std::to_string(i);
      // The realization number goes before the extension, for the grid file and its esri copy
      // alike.
      EXPECT_EQ(read_file(path("e_" + n + ".txt")), read_file(path("s.txt"))) << c.more.size() << " realization " << i;
      EXPECT_EQ(read_file(path("e_" + n + ".asc")), read_file(path("s.asc"))) << c.more.size() << " realization " << i;
    }
  }
  // The kriging grid, the same for every seed, once under its own name.
  EXPECT_TRUE(file_exists(path("k.txt")));
  // A numbered kriging file would mean it was written per realization.
  EXPECT_FALSE(file_exists(path("k_1.txt")));
}

// Twelve realizations need two digits, so names run field_01 to field_12 and the unnumbered name
// is never written.
TEST_F(Ensemble, NamesArePaddedToTheCountsDigitsAndTheClockSeedIsShownOnce) {
  const run_result r = run(words("field.txt", {"realizations=12", "grids=1", "threads=1"}));
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.err.rfind("seed: init_value=", 0), 0u) << r.err;
  // Standard error holds exactly one line: the clock seed, printed once for the whole ensemble.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  // Drops the 17 characters of "seed: init_value=" and the closing newline, leaving only the
  // seed's digits.
  const std::string seed = r.err.substr(17, r.err.size() - 18);
  for (const char* name : {"field_01.txt", "field_07.txt", "field_12.txt"}) EXPECT_TRUE(file_exists(path(name))) << name;
  EXPECT_FALSE(file_exists(path("field.txt")));
  // The console: each realization's count, then the field's dots and the
  // writer's.
  const std::string dots(30, '.');
  std::string expected = "realization 1 of 12\n" + dots + "\n" + dots;
  for (int i = 2; i <= 12; ++i) expected += "\nrealization " + std::to_string(i) + " of 12\n" + dots + "\n" + dots;
  // Only the tail is compared, since the console's start holds the banner and argument count.
  EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected);
  // The seventh realization is the clock seed plus 6.
  ASSERT_EQ(run(words("s.txt", {"init_value=" + std::to_string(std::stoll(seed) + 6)})).status, 0);
  EXPECT_EQ(read_file(path("field_07.txt")), read_file(path("s.txt")));
}

// Recomputes, for each of the 1200 cells, the mean, spread and share above 2.25 from the six
// realization files.
TEST_F(Ensemble, SummariesAreTheRealizationsOwnAndNeedNoGrids) {
  const run_result r =
      run(words("e.txt", {"init_value=3", "realizations=6", "mean=m.txt", "sd=s.txt", "exceed=2.25:x.txt"}));
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::vector<double>> fields;
  for (int i = 1; i <= 6; ++i) fields.push_back(cells("e_" + std::to_string(i) + ".txt"));
  const std::vector<double> mean = cells("m.txt"), sd = cells("s.txt"), share = cells("x.txt");
  ASSERT_EQ(mean.size(), 1200u);
  for (std::size_t k = 0; k < mean.size(); ++k) {
    double sum = 0.0;
    int above = 0;
    for (const auto& f : fields) {
      sum += f[k];
      above += f[k] > 2.25 ? 1 : 0;
    }
    const double m = sum / 6.0;
    double squares = 0.0;
    // The spread uses the sample form, dividing by 6 - 1 = 5.
    for (const auto& f : fields) squares += (f[k] - m) * (f[k] - m);
    // The mean as a stack's mean adds it: the same text; the spread to its
    // written digits.
    EXPECT_EQ(real_text(mean[k]), real_text(m)) << k;
    // The spread is compared within a relative 2e-7 because the file holds it only to its written
    // digits.
    EXPECT_NEAR(sd[k], std::sqrt(squares / 5.0), 2e-7 * sd[k]) << k;
    // The share is a count out of six: four realizations above 2.25 give 4/6, written as the
    // program writes 0.666….
    EXPECT_EQ(real_text(share[k]), real_text(above / 6.0)) << k;
  }
  // grids=0: the same summaries, no grid file.
  const run_result summaries_only = run(words("g.txt", {"init_value=3", "realizations=6", "grids=0", "mean=m0.txt"}));
  ASSERT_EQ(summaries_only.status, 0) << summaries_only.out;
  EXPECT_EQ(read_file(path("m0.txt")), read_file(path("m.txt")));
  EXPECT_FALSE(file_exists(path("g_1.txt")));
  EXPECT_FALSE(file_exists(path("g.txt")));
}

TEST_F(Ensemble, BadWordsAreRefusedAndAFailureKeepsEveryOldFile) {
  const struct {
    std::vector<std::string> more;
    std::string out;
  } cases[] = {
      {{"realizations=0"}, "realizations \"0\" is not a whole number from 1 on\n"},
      {{"realizations=3", "grids=2"}, "grids \"2\" is neither 0 nor 1\n"},
      {{"realizations=3", "exceed=2.5"}, "exceed \"2.5\" is not <threshold>:<path> with a finite threshold\n"},
      {{"realizations=1", "sd=s.txt"}, "sd \"s.txt\" needs realizations=2 or more: one field has no spread\n"},
      {{"realizations=3", "grids=0"},
       "grids=0 asks for no grid files, and no mean=, sd=, exceed= or stack= is given: nothing to write\n"},
      {{"realizations=2", "init_value=-2147483648"},
       "realizations=2 from init_value=2147483648 would pass the last seed, 2147483648\n"},
      {{"realizations=2", "mean=e_2.txt"}, "cannot write mean grid \"e_2.txt\": it is the grid file\n"},
  };
  for (const auto& c : cases) {
    const run_result r = run(words("e.txt", c.more));
    EXPECT_EQ(r.status, 1) << c.more[0];
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    // A refused run leaves no realization file behind.
    EXPECT_FALSE(file_exists(path("e_1.txt"))) << c.more[0];
  }
  // The last output cannot be written: every realization's file is the
  // old one still.
  write("e_1.txt", "old");
  write("e_2.txt", "old");
  // The mean grid's folder does not exist, so the last output fails; the realization files written
  // before it must still hold their old contents.
  const run_result r = run(words("e.txt", {"realizations=2", "mean=missing/m.txt"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cannot write mean grid \"missing/m.txt\": No such file or directory\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(path("e_1.txt")), "old");
  EXPECT_EQ(read_file(path("e_2.txt")), "old");
  // Without realizations= the ensemble's words do nothing, with a warning.
  const run_result single = run(words("one.txt", {"mean=m.txt", "init_value=1"}));
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(single.err, "warning: grids=, mean=, sd=, exceed= and stack= are ignored without realizations=\n");
  EXPECT_FALSE(file_exists(path("m.txt")));
}

}  // namespace
