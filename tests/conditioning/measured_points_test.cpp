// Measured points read from CSV files, GeoJSON and a GeoPackage written
// here: the values exactly as written, and each fault refused with its
// line or feature named.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "conditioning/measured_points.h"

namespace {

// Each test gets the GDAL functions and a fresh temporary folder. If GDAL cannot be loaded, the
// test is skipped with the loader's reason.
class MeasuredPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    gdal = load_gdal(reason);
    if (gdal == nullptr) GTEST_SKIP() << reason;
    // A writable array, because `mkdtemp` replaces the trailing XXXXXX in place.
    char name[] = "/tmp/randgrid_points_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override {
    // The folder stays empty when SetUp skipped before making it, so nothing is removed then.
    if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
  }
  // Binary mode keeps "\r\n" and embedded NUL bytes exactly as given. The path is returned even if
  // the file could not be made, so the following read reports that failure.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), file);
      std::fclose(file);
    }
    return path;
  }
  // The reason, or "" with the points when they are read.
  std::string read(const std::string& path, const std::string& field = "value", bool log_values = false) {
    std::string reason;
    // Cleared first, so points left after a failed read can only have come from this read.
    points.clear();
    return read_measured_points(*gdal, path, field, log_values, points, reason) ? "" : reason;
  }

  const gdal_functions* gdal = nullptr;
  std::string folder;
  std::vector<measured_point> points;
};

// Compares with exact equality, since each value must be the double its text names. The index is
// streamed so a mismatch shows which point it is. The size ASSERT returns from this helper only,
// not from the test.
void expect_points(const std::vector<measured_point>& points, const std::vector<measured_point>& expected) {
  ASSERT_EQ(points.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(points[i].x, expected[i].x) << i;
    EXPECT_EQ(points[i].y, expected[i].y) << i;
    EXPECT_EQ(points[i].value, expected[i].value) << i;
  }
}

// Expected: " 10.5 " has its blanks dropped, "+20" reads as 20 and "-3e2" as -300. The empty line
// is skipped, the quoted two-line note stays one field, and the long value becomes the nearest
// double, the same as the literal in the expectation.
TEST_F(MeasuredPoints, CsvColumnsInAnyLetterCaseAmongOthers) {
  // Windows line ends, an empty line, a note over two lines, blanks and
  // a "+" around numbers, digits beyond a double's precision.
  const std::string path = write("p.csv",
                                 "id,X,Note,y,VALUE\r\n"
                                 "a, 10.5 ,\"one\",+20,0.1\r\n"
                                 "\r\n"
                                 "b,-3e2,\"two\r\nlines\",4,0.12345678901234567890123\r\n"
                                 "c,1,,2,-7\r\n");
  ASSERT_EQ(read(path), "");
  expect_points(points, {{10.5, 20, 0.1}, {-300, 4, 0.12345678901234567890123}, {1, 2, -7}});
  // Another column for the values; a header of numbers is still the header.
  ASSERT_EQ(read(write("d.csv", "x,y,Depth,value\n1,2,3.25,x\n"), "depth"), "");
  expect_points(points, {{1, 2, 3.25}});
  ASSERT_EQ(read(write("n.csv", "x,y,1\n5,6,7\n"), "1"), "");
  expect_points(points, {{5, 6, 7}});
  // No points: nothing to refuse.
  ASSERT_EQ(read(write("e.csv", "x,y,value\n")), "");
  EXPECT_TRUE(points.empty());
}

TEST_F(MeasuredPoints, CsvFaultsNameTheirLine) {
  const struct {
    const char* text;
    bool log_values;
    const char* reason;
  } table[] = {
      {"x,y,v\n1,2,3\n", false, "no column \"value\"; the columns are: x, y, v"},
      {"X,value\n1,2\n", false, "no column \"y\"; the columns are: X, value"},
      {"x,y,Value,value\n1,2,3,4\n", false,
       "columns \"Value\" and \"value\" are the same name in another letter case: rename one"},
      {"x,y,value\n1,2,3\n\n4,5,abc\n", false, "line 4: value \"abc\" is not a finite number"},
      {"x,y,value,n\n1,2,3,\"a\nb\"\n4,5,\n", false, "line 4: value is missing"},
      {"x,y,value\n1,2, \t\n", false, "line 2: value is missing"},
      {"x,y,value\n1,,3\n", false, "line 2: y is missing"},
      // Below the least subnormal a number reads as the 0 it rounds to.
      {"x,y,value\n1,2,1e-400\n", false, ""},
      {"x,y,value\n1,2,1e-400\n", true, "line 2: value \"1e-400\" is not above 0, and cm_log=1 takes its logarithm"},
      {"x,y,value\n1,2,1.5x\n", false, "line 2: value \"1.5x\" is not a finite number"},
      {"x,y,value\n1,2,nan\n", false, "line 2: value \"nan\" is not a finite number"},
      {"x,y,value\n1,2,inf\n", false, "line 2: value \"inf\" is not a finite number"},
      {"x,y,value\n1,2,3\n1e999,2,3\n", false, "line 3: x \"1e999\" is not a finite number"},
      {"x,y,value\n1,2,3\n1,1,5\n", false, ""},
      {"x,Y,value\n1,2 2,3\n", false, "line 2: Y \"2 2\" is not a finite number"},
      {"x,y,value\n1,\"\x1b[2J\",3\n", false, "line 2: y \"\\x1b[2J\" is not a finite number"},
      {"x,y,value\n1,2\n", false, "line 2: value is missing"},
      {"x,y,value\n1,2,0\n", false, ""},
      {"x,y,value\n1,2,5\n1,3,0\n", true, "line 3: value \"0\" is not above 0, and cm_log=1 takes its logarithm"},
      {"x,y,value\n1,2,-0.5\n", true, "line 2: value \"-0.5\" is not above 0, and cm_log=1 takes its logarithm"},
      {"x,y,value\n1,2,3\n5,6,7\n\n1,2.0,4\n", false, "lines 2 and 5 are at the same place"},
      // Of two repeated places, the one repeated first in the file; a
      // place taken three times names its first point.
      {"x,y,value\n9,9,1\n1,1,1\n9,9,3\n1,1,2\n", false, "lines 2 and 4 are at the same place"},
      {"x,y,value\n1,1,1\n2,2,2\n1,1,3\n1,1,4\n", false, "lines 2 and 4 are at the same place"},
      {"x,y,value\n0,0,1\n5,5,1\n-0,0,2\n", false, "lines 2 and 4 are at the same place"},
  };
  for (const auto& k : table) {
    EXPECT_EQ(read(write("f.csv", k.text), "value", k.log_values), k.reason) << k.text;
    // An empty reason means success; only the failing cases must also leave no points.
    if (*k.reason != '\0') {
      EXPECT_TRUE(points.empty()) << k.text;
    }
  }
  // GDAL's text ends at a NUL byte, so what follows one would be lost
  // unseen: the first line that holds one is named, the header included.
  using namespace std::string_literals;
  EXPECT_EQ(read(write("z.csv", "x,y,value\n1,2,3\n1,3,1.5\0zz\n"s)), "line 3: it holds a NUL byte");
  EXPECT_EQ(read(write("z.csv", "x,y,value\n\"a\nb\",2,3\n1,3,1\0\n"s)), "line 4: it holds a NUL byte");
  EXPECT_EQ(read(write("z.csv", "x,y,val\0ue\n1,2,3\n"s)), "line 1: it holds a NUL byte");
}

TEST_F(MeasuredPoints, FilesThatCannotBeRead) {
  const std::string text = write("t.csv", "x,y,value\n");
  // These reasons are the system's error texts: no such file, and a path that passes through a
  // regular file as if it were a folder.
  EXPECT_EQ(read(folder + "/missing.csv"), "No such file or directory");
  EXPECT_EQ(read(text + "/p.csv"), "Not a directory");
  // `sizeof junk - 1` keeps the leading NUL bytes but drops the literal's closing NUL. Building
  // the string from a bare `const char*` would stop at the first byte.
  static constexpr char junk[] = "\0\1\2not a database\xff";
  EXPECT_EQ(read(write("junk.gpkg", std::string(junk, sizeof junk - 1))), "GDAL reads no vector data from it");
  ASSERT_EQ(::mkfifo((folder + "/fifo.csv").c_str(), 0600), 0);
  // A FIFO with no writer would block an open for reading, so passing this case also shows it is
  // refused without hanging.
  EXPECT_EQ(read(folder + "/fifo.csv"), "not a regular file");
}

TEST_F(MeasuredPoints, GeoJsonPointsAndTheirFaults) {
  const auto collection = [](const std::string& features) {
    return "{\"type\":\"FeatureCollection\",\"features\":[" + features + "]}";
  };
  // The id given here is the number that faults name, not the feature's position. In the first
  // table row, the second feature is reported as "feature 8".
  const auto point = [](const std::string& id, const std::string& coordinates, const std::string& properties) {
    return "{\"type\":\"Feature\",\"id\":" + id + ",\"geometry\":{\"type\":\"Point\",\"coordinates\":[" +
           coordinates + "]},\"properties\":{" + properties + "}}";
  };
  // "Depth" matches the property "depth", "5e3" reads as 5000, and the third coordinate (7) plays
  // no part in the point.
  ASSERT_EQ(read(write("p.geojson", collection(point("1", "1.5,2.5", "\"value\":0.1,\"depth\":3") + "," +
                                               point("2", "-4,5e3,7", "\"value\":2,\"depth\":4"))),
                 "Depth"),
            "");
  expect_points(points, {{1.5, 2.5, 3}, {-4, 5000, 4}});
  ASSERT_EQ(read(folder + "/p.geojson"), "");
  expect_points(points, {{1.5, 2.5, 0.1}, {-4, 5000, 2}});

  // A null value and an absent property both count as missing. Line and multipoint features do not
  // make a point layer, so they are refused as a whole rather than taken point by point.
  const struct {
    std::string features;
    const char* reason;
  } table[] = {
      {point("3", "1,2", "\"value\":1") + "," + point("8", "3,4", "\"value\":\"abc\""),
       "feature 8: value \"abc\" is not a finite number"},
      {point("3", "1,2", "\"value\":1") + "," + point("4", "3,4", "\"value\":null"), "feature 4: value is missing"},
      {point("3", "1,2", "\"value\":1") + "," + point("4", "3,4", "\"other\":1"), "feature 4: value is missing"},
      {point("3", "1,2", "\"value\":1") + ",{\"type\":\"Feature\",\"id\":6,\"geometry\":null,\"properties\":{\"value\":1}}",
       "feature 6: it has no point"},
      {point("5", "1,2", "\"value\":1") + "," + point("9", "1,2", "\"value\":2"), "features 5 and 9 are at the same place"},
      {point("5", "1,2", "\"depth\":1"), "no field \"value\"; the fields are: depth"},
      {"{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[0,0],[1,1]]},"
       "\"properties\":{\"value\":1}}",
       "no point layer"},
      {"{\"type\":\"Feature\",\"geometry\":{\"type\":\"MultiPoint\",\"coordinates\":[[0,0],[1,1]]},"
       "\"properties\":{\"value\":1}}",
       "no point layer"},
  };
  for (const auto& k : table) {
    EXPECT_EQ(read(write("f.geojson", collection(k.features))), k.reason) << k.features;
  }
  // No features: no points, as a CSV file with a header alone; not a
  // missing layer of points.
  EXPECT_EQ(read(write("e.geojson", collection(""))), "");
  EXPECT_TRUE(points.empty());
}

TEST_F(MeasuredPoints, GeoPackageSkipsLayersOfOtherGeometries) {
  // A line layer first, then the points, made from CSV text by GDAL's own
  // tool with typed columns: the values are the GeoPackage's doubles.
  write("lines.geojson",
        "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"geometry\":"
        "{\"type\":\"LineString\",\"coordinates\":[[0,0],[1,1]]},\"properties\":{\"depth\":1}}]}");
  // The middle row has depth -2.5 and an empty value; the faults below rest on these two cells.
  write("pts.csv", "x,y,depth,value\n1.25,2,0.1,9\n3,4,-2.5,\n5,6,7,8\n");
  const std::string gpkg = folder + "/p.gpkg";
  // `ogr2ogr` must be on the PATH, or the ASSERTs below fail.
  const std::string tool = "ogr2ogr -q -f GPKG ";
  // The first command makes the GeoPackage with only the line layer. The second, with -update,
  // adds "pts". Its x and y columns become the point geometry, and AUTODETECT_TYPE stores depth
  // and value as numbers.
  ASSERT_EQ(std::system((tool + "'" + gpkg + "' '" + folder + "/lines.geojson' -nln lines").c_str()), 0);
  ASSERT_EQ(std::system((tool + "-update '" + gpkg + "' '" + folder + "/pts.csv' -nln pts " +
                         "-oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y -oo AUTODETECT_TYPE=YES")
                            .c_str()),
            0);
  // The line layer comes first, yet the points are read from "pts". Comparing 0.1 exactly shows
  // the stored double comes back unchanged.
  ASSERT_EQ(read(gpkg, "depth"), "");
  expect_points(points, {{1.25, 2, 0.1}, {3, 4, -2.5}, {5, 6, 7}});
  // With log values on, the second row's -2.5 is refused as "feature 2".
  EXPECT_EQ(read(gpkg, "depth", true),
            "feature 2: depth \"-2.5\" is not above 0, and cm_log=1 takes its logarithm");
  EXPECT_EQ(read(gpkg), "feature 2: value is missing");
}

// The whole text must be one finite decimal number. Surrounding blanks and tabs are allowed, but a
// newline, a second sign, hex, a comma, "nan" or "inf" are not. Tiny magnitudes round to a signed
// zero, and 3e-324 rounds up to the least subnormal.
TEST(FiniteNumber, WholeTextIsOneNumber) {
  const struct {
    const char* text;
    bool read;
    double number;
  } table[] = {
      {"1.5", true, 1.5},     {" \t-2e-3 ", true, -2e-3}, {"+7", true, 7},       {".5", true, 0.5},
      {"5.", true, 5},        {"-0", true, -0.0},         {"0.1", true, 0.1},    {"1E2", true, 100},
      {"", false, 0},         {"  ", false, 0},           {"abc", false, 0},     {"1.5x", false, 0},
      {"nan", false, 0},      {"inf", false, 0},          {"-Infinity", false, 0}, {"1e999", false, 0},
      {"0x10", false, 0},     {"+-1", false, 0},          {"++1", false, 0},     {"+", false, 0},
      {"1 2", false, 0},      {"1,5", false, 0},          {"1.5\n", false, 0},   {"- 1", false, 0},
      // Magnitudes below the least subnormal round to 0; above the
      // largest double they have no finite value.
      {"1e-400", true, 0.0},  {"-1e-400", true, -0.0},    {"2e-324", true, 0.0}, {"1e-310", true, 1e-310},
      {"3e-324", true, 4.9406564584124654e-324},          {"-1e999", false, 0},  {"1e-400x", false, 0},
  };
  for (const auto& k : table) {
    // Starts at 42, so a failed read can be seen to leave the output untouched.
    double number = 42;
    EXPECT_EQ(read_finite_number(k.text, number), k.read) << k.text;
    EXPECT_EQ(number, k.read ? k.number : 42) << k.text;
    if (k.read) {
      // Needed because `EXPECT_EQ` treats -0.0 and 0.0 as equal.
      EXPECT_EQ(std::signbit(number), std::signbit(k.number)) << k.text;
    }
  }
}

}  // namespace
