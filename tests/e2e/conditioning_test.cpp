// Conditioning on measured data end to end: the data honoured, one file
// for every method and thread count, the kriged grids, and bad data
// refused before any work.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "binary_run_test.h"
#include "shell_command.h"

namespace {

class Conditioning : public binary_run_test {
 protected:
  // 40 x 20 cells of 25 map units from (1000, 2000); three data at cell
  // centres: (row 6, column 6), (row 18, column 31), (row 1, column 40);
  // one between the cells and one outside the grid.
  void SetUp() override {
    binary_run_test::SetUp();
    require_gdal();
    write("d.csv",
          "X,y,value,note\n"
          "1137.5,2362.5,3.25,a\n"
          "1762.5,2062.5,0.5,b\n"
          "1987.5,2487.5,1.75,c\n"
          "1400,2200,2.0,between\n"
          "900,2600,1.0,outside\n");
  }
  std::vector<std::string> words(const std::string& name, std::vector<std::string> more) const {
    std::vector<std::string> w = {name, "40", "20", "1000", "2000", "25", "-9999", "1", "0.8", "200", "100",
                                  "init_value=5", "units=map", "data=d.csv"};
    w.insert(w.end(), more.begin(), more.end());
    return w;
  }
};

TEST_F(Conditioning, DataAtCellCentresAreHonouredByEveryMethodAndThreadCount) {
  const struct {
    std::vector<std::string> model;
    std::string cm_log;
    std::vector<std::string> expected;  // the three centred data's cells
  } cases[] = {
      {{"model=exponential", "angle=30"}, "cm_log=0", {"3.25", "0.5", "1.75"}},
      {{"model=matern", "nu=1.5"}, "cm_log=1", {"3.25", "0.5", "1.75"}},
      {{"model=gaussian", "kriging=ordinary"}, "cm_log=0", {"3.25", "0.5", "1.75"}},
      {{"model=classic", "angle=10"}, "cm_log=0", {"3.25", "0.5", "1.75"}},
      {{"model=spherical", "angle=-20"}, "cm_log=0", {"3.25", "0.5", "1.75"}},
      {{"model=nugget:0.2,exponential:0.5,spherical:0.3:3", "angle=25"}, "cm_log=0", {"3.25", "0.5", "1.75"}},
      {{"model=nugget:0.1,matern:0.9:2", "nu=2.5"}, "cm_log=1", {"3.25", "0.5", "1.75"}},
  };
  for (const auto& k : cases) {
    std::vector<std::string> more = k.model;
    more.push_back(k.cm_log);
    std::string reference;
    for (const char* variant : {"threads=1", "method=direct", "method=separable", "threads=3"}) {
      std::vector<std::string> these = more;
      these.push_back(variant);
      const run_result r = run(words("g.txt", these));
      ASSERT_EQ(r.status, 0) << k.model[0] << " " << variant << "\n" << r.out << r.err;
      EXPECT_EQ(r.out, banner + "argc: " + std::to_string(14 + these.size() + 1) + "\n" + std::string(20, '.') +
                           "\n" + std::string(20, '.'));
      const std::string file = read_file(path("g.txt"));
      const auto cells = cell_texts(file);
      ASSERT_EQ(cells.size(), 20U);
      EXPECT_EQ(cells[5][5], k.expected[0]) << k.model[0];
      EXPECT_EQ(cells[17][30], k.expected[1]) << k.model[0];
      EXPECT_EQ(cells[0][39], k.expected[2]) << k.model[0];
      if (reference.empty()) reference = file;
      EXPECT_TRUE(file == reference) << k.model[0] << ": " << variant << " wrote another file";
    }
  }
}

TEST_F(Conditioning, KrigedGridsPassThroughTheDataAndReturnToThePriorFarAway) {
  // Simple kriging: the estimate is each datum at its cell, with no
  // spread there; ten cells from every datum (Gaussian correlation, lengths
  // of 2 cells: exp(-25)) it is the mean with the full standard deviation.
  const run_result r = run(
      {"g.txt", "40", "20", "1000", "2000", "25", "-9999", "1", "0.8", "50", "50", "init_value=5", "units=map",
       "model=gaussian", "data=d.csv", "kriged=k.txt", "kriged_sd=s.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"d.csv", "g.txt", "k.txt", "s.txt"}));
  const std::string kriged = read_file(path("k.txt"));
  const std::string spread = read_file(path("s.txt"));
  const std::string grid = read_file(path("g.txt"));
  // The grid file's own header.
  const auto header = [](const std::string& file) {
    std::size_t end = 0;
    for (int i = 0; i < 6; ++i) end = file.find("\r\n", end) + 2;
    return file.substr(0, end);
  };
  EXPECT_EQ(header(kriged), header(grid));
  EXPECT_EQ(header(spread), header(grid));
  const auto k = cell_texts(kriged);
  const auto s = cell_texts(spread);
  ASSERT_EQ(k.size(), 20U);
  EXPECT_EQ(k[5][5], "3.25");
  EXPECT_EQ(s[5][5], "0");
  EXPECT_EQ(k[17][30], "0.5");
  EXPECT_EQ(s[17][30], "0");
  EXPECT_EQ(k[19][9], "1");
  EXPECT_EQ(s[19][9], "0.8");
  // Near a datum the spread is below the prior's.
  EXPECT_LT(std::stod(s[5][6]), 0.8);
  EXPECT_GT(std::stod(s[5][6]), 0.0);
}

// White noise alone, however it is spelled: the kriging passes through
// the datum at its cell and is the prior (average 0, stand.dev. 1) a cell
// away; the conditioned field has the datum there.
TEST_F(Conditioning, TheNuggetAloneKrigesToThePriorNextToTheDatum) {
  write("n1.csv", "x,y,value\n55,35,2.5\n");  // the centre of row 3, column 6
  for (const char* model : {"model=nugget", "model=nugget:1", "model=nugget:1,gaussian:0", "model=nugget:0.5,nugget:0.5"}) {
    for (const char* synthesis : {"synthesis=spectral", "synthesis=embedding"}) {
      const run_result r = run({"c.txt", "10", "6", "0", "0", "10", "-9999", "0", "1", "30", "30", "init_value=3", model,
                                "units=map", "data=n1.csv", "kriged=k.txt", "kriged_sd=s.txt", synthesis});
      ASSERT_EQ(r.status, 0) << model << r.out << r.err;
      const auto field = cell_texts(read_file(path("c.txt")));
      const auto kriged = cell_texts(read_file(path("k.txt")));
      const auto spread = cell_texts(read_file(path("s.txt")));
      ASSERT_EQ(kriged.size(), 6U);
      EXPECT_EQ(field[2][5], "2.5") << model << " " << synthesis;
      EXPECT_EQ(kriged[2][5], "2.5") << model << " " << synthesis;
      EXPECT_EQ(spread[2][5], "0") << model << " " << synthesis;
      for (const auto& [r, c] : {std::pair{2, 4}, std::pair{2, 6}, std::pair{1, 5}, std::pair{5, 9}}) {
        EXPECT_EQ(kriged[r][c], "0") << model << " " << synthesis << " " << r << " " << c;
        EXPECT_EQ(spread[r][c], "1") << model << " " << synthesis << " " << r << " " << c;
      }
    }
  }
}

// A datum given with its cell centre's coordinate text is at that centre,
// though (x - xll) / cs - 0.5 misses the whole number by its rounding (at
// xll 0.1, cs 0.1 by 1e-16; at xll 1e7, cs 1e-3 by 1.7e-6): the field and
// kriged= are the datum there, kriged_sd= 0, for both syntheses. kriged= is
// the datum itself, not its standardized solve (1e-9 and 0 came back as
// 9.9999997e-010 and -5.5511151e-017). A millionth of a cell off is not
// at the centre: some spread is left.
TEST_F(Conditioning, DataWithinRoundingOfACentreAreThatCellInEveryGrid) {
  const struct {
    std::vector<std::string> grid;  // ncols .. corr-length-y
    std::string model;
    std::string csv;
    int row;     // the datum's cell, from 0
    int column;
    std::string datum;  // its text in the files; empty: off the centre
  } cases[] = {
      {{"9", "7", "0.1", "0.3", "0.1", "-9999", "1", "2", "0.3", "0.3"}, "model=nugget:0.3,gaussian:0.7",
       "x,y,value\n0.15,0.95,2.5\n", 0, 0, "2.5"},
      {{"9", "7", "0.1", "0.3", "0.1", "-9999", "1", "2", "0.3", "0.3"}, "model=gaussian",
       "x,y,value\n0.15,0.95,2.5\n", 0, 0, "2.5"},
      {{"9", "7", "1e7", "2e7", "1e-3", "-9999", "1", "2", "0.003", "0.003"}, "model=gaussian",
       "x,y,value\n10000000.0025,20000000.0065,2.5\n", 0, 2, "2.5"},
      {{"10", "6", "0", "0", "10", "-9999", "1", "0.7", "30", "30"}, "model=gaussian",
       "x,y,value\n55,35,1e-9\n25,15,1.7\n72,41,-0.4\n", 2, 5, "1e-009"},
      {{"10", "6", "0", "0", "10", "-9999", "0.3", "0.7", "30", "30"}, "model=gaussian",
       "x,y,value\n55,35,0\n25,15,1.7\n72,41,-0.4\n", 2, 5, "0"},
      {{"9", "7", "0.1", "0.3", "0.1", "-9999", "1", "2", "0.3", "0.3"}, "model=gaussian",
       "x,y,value\n0.1500001,0.95,2.5\n", 0, 0, ""},
  };
  for (const auto& k : cases) {
    write("c.csv", k.csv);
    for (const char* synthesis : {"synthesis=spectral", "synthesis=embedding"}) {
      std::vector<std::string> w = {"f.txt"};
      w.insert(w.end(), k.grid.begin(), k.grid.end());
      for (const std::string& more : {std::string("units=map"), std::string("init_value=4"), k.model,
                                      std::string("data=c.csv"), std::string("kriged=k.txt"),
                                      std::string("kriged_sd=s.txt"), std::string(synthesis)}) {
        w.push_back(more);
      }
      const run_result r = run(w);
      const std::string label = k.csv + " " + synthesis;
      ASSERT_EQ(r.status, 0) << label << r.out << r.err;
      const std::string field = cell_texts(read_file(path("f.txt")))[k.row][k.column];
      const std::string kriged = cell_texts(read_file(path("k.txt")))[k.row][k.column];
      const std::string spread = cell_texts(read_file(path("s.txt")))[k.row][k.column];
      if (k.datum.empty()) {
        EXPECT_NE(spread, "0") << label;
        EXPECT_LT(std::stod(spread), 1e-5) << label;
        continue;
      }
      EXPECT_EQ(field, k.datum) << label;
      EXPECT_EQ(kriged, k.datum) << label;
      EXPECT_EQ(spread, "0") << label;
    }
  }
}

TEST_F(Conditioning, NoDataPointsLeaveTheFieldAsItWasWithAWarning) {
  write("empty.csv", "x,y,value\n");
  const std::vector<std::string> plain = {"a.txt", "40", "20", "1000", "2000", "25", "-9999", "1", "0.8", "200", "100",
                                          "init_value=5", "units=map"};
  ASSERT_EQ(run(plain).status, 0);
  std::vector<std::string> with_data = plain;
  with_data[0] = "b.txt";
  with_data.push_back("data=empty.csv");
  const run_result r = run(with_data);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: data \"empty.csv\" holds no points; the field is not conditioned\n");
  EXPECT_EQ(read_file(path("b.txt")), read_file(path("a.txt")));
  // A layer without features is no points either.
  write("empty.geojson", "{\"type\":\"FeatureCollection\",\"features\":[]}");
  with_data.back() = "data=empty.geojson";
  const run_result geojson = run(with_data);
  EXPECT_EQ(geojson.status, 0) << geojson.out;
  EXPECT_EQ(geojson.err, "warning: data \"empty.geojson\" holds no points; the field is not conditioned\n");
  EXPECT_EQ(read_file(path("b.txt")), read_file(path("a.txt")));
}

TEST_F(Conditioning, BadDataAreRefusedBeforeAnyWork) {
  write("missing_value.csv", "x,y,level\n1000,2000,1\n");
  write("word.csv", "x,y,value\n1000,2000,1\n1100,2100,abc\n");
  write("twice.csv", "x,y,value\n1000,2000,1\n1100,2100,2\n1000,2000,3\n");
  write("close.csv", "x,y,value\n1000,2000,1\n1000.000001,2000,2\n");
  write("negative.csv", "x,y,value\n1000,2000,1\n1100,2100,-2\n");
  write("huge.csv", "x,y,value\n1000,2000,1e308\n1100,2100,-1e308\n");
  const struct {
    std::vector<std::string> more;
    std::string cs;
    std::string line_start;  // the refusal's start
    std::string sd = "0.8";
  } cases[] = {
      {{"data=none.csv"}, "25", "cannot read data \"none.csv\": "},
      {{"data=missing_value.csv"}, "25", "cannot read data \"missing_value.csv\": "},
      {{"data=word.csv"}, "25", "cannot read data \"word.csv\": line 3"},
      {{"data=twice.csv"}, "25", "cannot read data \"twice.csv\": lines 2 and 4 are at the same place"},
      {{"data=negative.csv", "cm_log=1"}, "25", "cannot read data \"negative.csv\": line 3"},
      {{"data=close.csv", "model=gaussian"}, "25", "cannot use data \"close.csv\": points 1 (1000, 2000) and 2"},
      {{"data=d.csv"}, "0", "data \"d.csv\" needs a cell size above 0 to place its points"},
      {{"data=d.csv", "kriging=universal"}, "25", "kriging \"universal\" is unknown: simple or ordinary"},
      // Its reciprocal overflows where the data are divided by it.
      {{"data=d.csv"}, "25", "data \"d.csv\" needs a stand.dev. of at least 2.2250738585072014e-308", "1e-310"},
      // Their kriging, 1e308 standard deviations each way, overflows.
      {{"data=huge.csv"}, "25", "cannot use data \"huge.csv\": point 1 (1000, 2000) lies 1.25e+308 stand.dev."},
  };
  for (const auto& k : cases) {
    write("g.txt", "old\n");
    std::vector<std::string> w = {"g.txt", "40", "20", "1000", "2000", k.cs, "-9999", "1", k.sd, "200", "100",
                                  "units=map", "kriged=k.txt"};
    w.insert(w.end(), k.more.begin(), k.more.end());
    const run_result r = run(w);
    EXPECT_EQ(r.status, 1) << k.more[0];
    const std::string expected_start = banner + "argc: " + std::to_string(w.size() + 1) + "\n" + k.line_start;
    EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start) << r.out;
    // The argument count and the refusal: no dots, nothing computed.
    EXPECT_EQ(std::count(r.out.begin() + static_cast<long>(banner.size()), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(read_file(path("g.txt")), "old\n") << k.more[0];
    EXPECT_FALSE(file_exists(path("k.txt"))) << k.more[0];
  }
}

}  // namespace

namespace {

// Enough data and cells for the transform's sums (correction_grid.h): the
// data still honoured, one file for every thread count and method.
TEST_F(Conditioning, ManyDataOnALargeGridGiveOneFile) {
  std::string csv = "x,y,value\n";
  for (int i = 0; i < 120; ++i) {
    // Cell centres of a 700 x 600 grid of 10 map units from (0, 0), and
    // points between them.
    const int column = (i * 37) % 700;
    const int row = (i * 53) % 600;
    const double offset = i % 3 == 0 ? 0.0 : 2.5;
    csv += std::to_string(column * 10 + 5 + offset) + "," + std::to_string(row * 10 + 5) + "," +
           std::to_string(0.01 * (i % 17) - 0.05) + "\n";
  }
  write("many.csv", csv);
  std::string reference;
  for (const char* variant : {"threads=1", "threads=2", "method=direct"}) {
    const run_result r = run({"g.txt", "700", "600", "0", "0", "10", "-9999", "0", "0.1", "300", "150",
                              "init_value=2", "units=map", "model=exponential", "angle=20", "data=many.csv", variant});
    ASSERT_EQ(r.status, 0) << variant << r.out;
    const std::string file = read_file(path("g.txt"));
    if (reference.empty()) {
      reference = file;
      const auto cells = cell_texts(file);
      // Datum 0: column 1, row 600 - 0 (y = 5): the last row.
      EXPECT_EQ(cells[599][0], "-0.05");
      // Datum 3: column 112, y = 1595 -> row 600 - 159 = 441; value -0.02.
      EXPECT_EQ(cells[440][111], "-0.02");
    }
    EXPECT_TRUE(file == reference) << variant;
  }
}

}  // namespace
