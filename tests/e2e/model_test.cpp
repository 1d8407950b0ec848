// End-to-end: the covariance model words. Refusals, the original bytes
// when they ask for the original field, one file for every thread count,
// method and kernel, and the orientation on the map.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "binary_run_test.h"

namespace {

class Model : public binary_run_test {
 protected:
  int entries() const {
    DIR* dir = opendir(folder.c_str());
    int n = 0;
    while (dirent* e = readdir(dir)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    closedir(dir);
    return n;
  }
};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(Model, UnusableValuesAreRefusedBeforeAnyFile) {
  const struct {
    std::string word;
    std::string message;
  } table[] = {
      {"model=circular", "model \"circular\" is unknown"},
      {"model=Gaussian", "model \"Gaussian\" is unknown"},
      {"model=nugget:0.1,Spherical:0.9", "model \"nugget:0.1,Spherical:0.9\" has an unknown structure \"Spherical\""},
      {"model=nugget:0.2,exponential:0.6,spherical:0.3:4",
       "model \"nugget:0.2,exponential:0.6,spherical:0.3:4\" has shares that add up to 1.1, not 1"},
      {"model=spherical:2", "model \"spherical:2\" has share \"2\" for spherical, not a number from 0 to 1"},
      {"model=spherical:1:-4", "model \"spherical:1:-4\" has scale \"-4\" for spherical, not a finite number above 0"},
      {"model=spherical:0.5,", "model \"spherical:0.5,\" has an empty structure"},
      {"nu=1,2", "nu \"1,2\" is not one number: one nu applies to every matern structure"},
      {"nu=0", "nu \"0\" is not a finite number above 0"},
      {"nu=-1.5", "nu \"-1.5\" is not a finite number above 0"},
      {"nu=nan", "nu \"nan\" is not a finite number above 0"},
      {"nu=1e999", "nu \"1e999\" is not a finite number above 0"},
      {"nu=1.5x", "nu \"1.5x\" is not a finite number above 0"},
      {"nu=0.01", "nu \"0.01\" is too small (the least is 0.05)"},
      {"angle=inf", "angle \"inf\" is not a finite number"},
      {"angle=-1e400", "angle \"-1e400\" is not a finite number"},
      {"angle=north", "angle \"north\" is not a finite number"},
      {"units=cells", "units \"cells\" is unknown"},
      {"units=MAP", "units \"MAP\" is unknown"},
  };
  for (const auto& c : table) {
    const std::vector<std::string> args = {"g.txt", "3", "2", "0", "0", "1",   "-9999", "0",
                                           "1",     "0.1", "0.2", "model=matern", c.word, "esri=g.asc"};
    const run_result r = run(args);
    EXPECT_EQ(r.out, banner + "argc: 15\n" + c.message + "\n") << c.word;
    EXPECT_EQ(r.status, 1) << c.word;
    EXPECT_EQ(entries(), 0) << c.word;
  }
}

// The words that name the original field change nothing: not the file,
// the copy or the console.
TEST_F(Model, OriginalFieldKeepsItsBytes) {
  const std::vector<std::string> example = {"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2",
                                            "init_value=1"};
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"angle=0"}, {"model=classic"}, {"model=classic", "angle=-0.0", "nu=3"}}) {
    const run_result r = run(with(example, words));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("g.txt")), worked_example_file) << words[0];
  }
  const std::vector<std::string> larger = {"g.txt", "90", "70", "0", "0", "25", "-9999", "3", "2", "0.05", "0.02",
                                           "init_value=5", "esri=g.asc"};
  const run_result plain = run(with(larger, {"-", "-", "-"}));  // the same argc
  const std::string file = read_file(path("g.txt"));
  const std::string copy = read_file(path("g.asc"));
  for (const char* method : {"method=direct", "method=separable"}) {
    const run_result r = run(with(larger, {"angle=0", "model=classic", method}));
    EXPECT_EQ(r.out, plain.out) << method;
    EXPECT_EQ(read_file(path("g.txt")), file) << method;
    EXPECT_EQ(read_file(path("g.asc")), copy) << method;
  }
}

// A full turn is no turn: an angle writes the file of the angle with its
// whole turns taken off toward 0, byte for byte, under every model. The grid is large
// enough for a last bit of the angle's sine to reach the written digits.
TEST_F(Model, WholeTurnsOfTheAngleWriteTheSameFile) {
  const struct {
    std::vector<std::string> model;
    std::string angle;
    std::vector<std::string> same_turn;
  } table[] = {
      {{"model=classic"}, "0", {"360", "-360", "720"}},
      {{"model=classic"}, "350", {"710"}},
      {{"model=classic"}, "-10", {"-370"}},
      {{"model=gaussian"}, "0", {"360", "-360", "720"}},
      {{"model=gaussian"}, "90", {"450"}},
      {{"model=gaussian"}, "-270", {"-630"}},
      {{"model=exponential"}, "-10", {"-370"}},
      {{"model=matern", "nu=0.7"}, "200", {"560"}},
  };
  for (const auto& k : table) {
    const auto run_turned = [&](const std::string& angle) {
      const run_result r = run(with({"g.txt", "300", "300", "0", "0", "1", "-9999", "0", "1", "0.1", "0.05",
                                     "init_value=3", "angle=" + angle},
                                    k.model));
      EXPECT_EQ(r.status, 0) << k.model[0] << " angle=" << angle << " " << r.out;
      return read_file(path("g.txt"));
    };
    const std::string reference = run_turned(k.angle);
    for (const std::string& angle : k.same_turn) {
      EXPECT_TRUE(run_turned(angle) == reference) << k.model[0] << ": angle=" << angle << " against " << k.angle;
    }
  }
}

// Every model, rotated, anisotropic, in either unit: the separable method
// on any thread count and either vector kernel writes the direct sum's file.
// Heavy tails (exponential, small nu) give large cosine arguments.
TEST_F(Model, EveryModelWritesOneFileForEveryMethodKernelAndThreadCount) {
  const std::vector<std::vector<std::string>> models = {
      {"model=classic", "angle=30", "units=map", "250", "75"},
      {"model=gaussian", "angle=-20", "units=map", "300", "100"},
      {"model=exponential", "angle=120", "units=map", "500", "150"},
      {"model=matern", "nu=0.3", "angle=45", "0.05", "0.01"},
      {"model=matern", "nu=2.5", "angle=90", "units=map", "200", "400"},
      {"model=exponential", "cm_log=1", "0.02", "0.005"},
      {"model=spherical", "angle=25", "units=map", "400", "150"},
      {"model=nugget:0.3,spherical:0.7", "angle=-30", "units=map", "300", "120"},
      {"model=nugget:0.1,exponential:0.6,spherical:0.3:4", "angle=40", "units=map", "cm_log=1", "100", "50"},
      {"model=matern:0.5,gaussian:0.5:3", "nu=1.5", "0.02", "0.01"},
      {"model=nugget", "0.1", "0.1"},
  };
  const std::vector<std::vector<std::string>> ways = {{"method=direct", "threads=1", "kernel=avx512"},
                                                      {"method=direct", "threads=3", "kernel=avx2"},
                                                      {"method=separable", "threads=1", "kernel=avx2"},
                                                      {"method=separable", "threads=2", "kernel=avx512"},
                                                      {"method=separable", "threads=3", "kernel=avx512"},
                                                      {"method=nufft", "threads=2", "kernel=avx512"}};
  const std::string plain_file = [&] {
    run({"p.txt", "70", "50", "0", "0", "25", "-9999", "0", "1", "0.05", "0.01", "init_value=3"});
    return read_file(path("p.txt"));
  }();
  for (const std::vector<std::string>& m : models) {
    std::vector<std::string> words(m.begin(), m.end() - 2);
    std::string reference;
    std::string reference_copy;
    for (const std::vector<std::string>& way : ways) {
      const run_result r = run(with(with({"g.txt", "70", "50", "0", "0", "25", "-9999", "0", "1", m[m.size() - 2],
                                          m.back(), "init_value=3", "esri=g.asc"},
                                         words),
                                    way));
      if (r.status != 0 && r.out.find("not supported by this processor") != std::string::npos) continue;
      ASSERT_EQ(r.status, 0) << m[0] << " " << r.out;
      const std::string file = read_file(path("g.txt"));
      if (reference.empty()) {
        reference = file;
        reference_copy = read_file(path("g.asc"));
        EXPECT_NE(file, plain_file) << m[0];
        EXPECT_GT(file.size(), 3000U) << m[0];
      }
      EXPECT_EQ(file, reference) << m[0] << " " << m[2] << " " << way[0] << " " << way[1] << " " << way[2];
      EXPECT_EQ(read_file(path("g.asc")), reference_copy) << m[0] << " " << way[0];
    }
  }
}

// A model word of one structure, of its whole share and scale 1, draws what
// the plain name draws: the same file. A scale is the lengths times it.
TEST_F(Model, OneStructureWordsWriteThePlainModelsFile) {
  const std::vector<std::string> grid = {"g.txt", "90", "60", "0", "0", "25", "-9999", "1", "2", "300", "120",
                                         "init_value=8", "angle=20", "units=map"};
  const struct {
    std::string plain;
    std::vector<std::string> same;
  } table[] = {
      {"model=exponential", {"model=exponential:1", "model=exponential:1:1", "model=nugget:0,exponential:1",
                             "model=exponential:1,spherical:0:2"}},
      {"model=spherical", {"model=spherical:1"}},
      {"model=classic", {"model=classic:1:1"}},
  };
  for (const auto& c : table) {
    ASSERT_EQ(run(with(grid, {c.plain})).status, 0);
    const std::string plain = read_file(path("g.txt"));
    for (const std::string& word : c.same) {
      ASSERT_EQ(run(with(grid, {word})).status, 0) << word;
      EXPECT_EQ(read_file(path("g.txt")), plain) << word;
    }
  }
  std::vector<std::string> longer = grid;
  longer[9] = "600";
  longer[10] = "240";
  ASSERT_EQ(run(with(longer, {"model=spherical"})).status, 0);
  const std::string doubled = read_file(path("g.txt"));
  ASSERT_EQ(run(with(grid, {"model=spherical:1:2"})).status, 0);
  EXPECT_EQ(read_file(path("g.txt")), doubled);
}

// The Esri copy's rows as numbers, the first (northern) row first.
std::vector<std::vector<double>> esri_cells(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  for (int i = 0; i < 6; ++i) std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    rows.emplace_back();
    double v;
    while (cells >> v) rows.back().push_back(v);
  }
  return rows;
}

// Mean product of cells dx columns east and dn rows north of each other.
double lag_product(const std::vector<std::vector<double>>& g, int dx, int dn) {
  double sum = 0.0;
  int count = 0;
  const int nrows = static_cast<int>(g.size());
  const int ncols = static_cast<int>(g[0].size());
  for (int r = std::max(0, dn); r < nrows && r - dn < nrows; ++r) {
    for (int c = 0; c + dx < ncols; ++c) {
      sum += g[r][c] * g[r - dn][c + dx];
      ++count;
    }
  }
  return sum / count;
}

// A field long along corr-length-x, turned 30 degrees counterclockwise, is
// alike toward the north-east and unlike toward the south-east, as a map
// of the Esri copy (first row north) shows it; -30 degrees the reverse.
TEST_F(Model, AngleTurnsTheLongAxisCounterclockwiseOnTheMap) {
  for (const char* angle : {"angle=30", "angle=-30"}) {
    const run_result r = run({"g.txt", "160", "160", "0", "0", "10", "-9999", "0", "1", "400", "40", "init_value=9",
                              "model=gaussian", "units=map", angle, "esri=g.asc"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::vector<double>> g = esri_cells(read_file(path("g.asc")));
    ASSERT_EQ(g.size(), 160U);
    // 3 cells east and 2 north lie 34 degrees north of east, 2 south the
    // mirror: d1 3.6 and 1.6, d2 0.2 and 3.2 cells along and across.
    const double north_east = lag_product(g, 3, 2);
    const double south_east = lag_product(g, 3, -2);
    if (angle[6] == '3') {
      EXPECT_GT(north_east, 0.9 * lag_product(g, 0, 0)) << angle;
      EXPECT_LT(south_east, 0.75 * north_east) << angle;
    } else {
      EXPECT_GT(south_east, 0.9 * lag_product(g, 0, 0)) << angle;
      EXPECT_LT(north_east, 0.75 * south_east) << angle;
    }
  }
}

}  // namespace
