// End-to-end: the Esri ASCII grid copy (read back with the real GDAL tools)
// and the quick-look picture (decoded with libpng), and what happens when
// either cannot be written.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "output/picture/colour_map.h"
#include "output/picture/quicklook_png.h"
#include "binary_run_test.h"
#include "shell_command.h"

namespace {

// The grid file's body as numbers, row by row ("inf" and "nan" included).
std::vector<std::vector<double>> grid_values(const std::string& file) {
  // Skips the six header lines, then splits each line on tabs. strtod also reads "inf" and "nan".
  // A cell that is only "\r" (a tab before a carriage return) is dropped so that rows keep their
  // width.
  std::vector<std::vector<double>> rows;
  std::istringstream lines(file);
  std::string line;
  for (int i = 0; i < 6; ++i) std::getline(lines, line);
  while (std::getline(lines, line)) {
    rows.emplace_back();
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) {
      if (cell != "\r") rows.back().push_back(std::strtod(cell.c_str(), nullptr));
    }
  }
  return rows;
}

// Every cell of an Esri grid as GDAL reads it in double precision, row by
// row from the top line.
std::vector<std::vector<double>> gdal_cells(const std::string& folder, int ncols, int nrows) {
  std::string positions;
  for (int r = 0; r < nrows; ++r) {
    for (int c = 0; c < ncols; ++c) positions += std::to_string(c) + " " + std::to_string(r) + "\n";
  }
  const std::string list = folder + "/positions";
  // The list goes into a file in the test folder and is fed to gdallocationinfo on stdin.
  std::FILE* file = std::fopen(list.c_str(), "w");
  std::fputs(positions.c_str(), file);
  std::fclose(file);
  const command_result read =
      run_command("gdallocationinfo -valonly -oo DATATYPE=Float64 '" + folder + "/g.asc' < '" + list + "'");
  std::vector<std::vector<double>> cells(static_cast<std::size_t>(nrows));
  std::istringstream values(read.out);
  std::string value;
  // Fills each row with up to ncols values. If GDAL prints fewer, the last rows stay short or
  // empty, which the callers' size checks reveal.
  for (auto& row : cells) {
    for (int c = 0; c < ncols && values >> value; ++c) row.push_back(std::strtod(value.c_str(), nullptr));
  }
  return cells;
}

// Width and height stay 0, with no pixels, when decoding fails.
struct decoded_png {
  int width = 0;
  int height = 0;
  std::vector<rgb_colour> pixels;  // top line first
  rgb_colour at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Uses libpng's simplified API. The header read gives the size, PNG_FORMAT_RGB has libpng convert
// to three bytes per pixel, and a row stride of 0 means packed rows.
decoded_png decode_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  decoded_png decoded;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return decoded;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return decoded;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  // Each group of three bytes becomes one pixel, top line first.
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) decoded.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
  return decoded;
}

bool same(rgb_colour a, rgb_colour b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

class ViewOutputs : public binary_run_test {};

// Reads the Esri copy of the georeferenced run back with gdalinfo: the driver, the 7 x 5 size, the
// nodata value, and the exact origin and cell size.
TEST_F(ViewOutputs, GdalSeesTheGeoreferenceExactly) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  std::vector<std::string> words = georeferenced;
  words.push_back("esri=g.asc");
  ASSERT_EQ(run(words).status, 0);
  const command_result info = run_command("gdalinfo '" + path("g.asc") + "'");
  ASSERT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("Driver: AAIGrid/"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Size is 7, 5\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("NoData Value=-9999.5\n"), std::string::npos) << info.out;
  // Origin and pixel size are printed with 15 decimals, enough to tell the
  // exact doubles from 8-digit ones.
  double x = 0, y = 0, width = 0, height = 0;
  const std::size_t origin = info.out.find("Origin = (");
  const std::size_t size = info.out.find("Pixel Size = (");
  ASSERT_NE(origin, std::string::npos);
  ASSERT_NE(size, std::string::npos);
  // sscanf starts at each label and reads the pair in parentheses; both numbers must parse.
  ASSERT_EQ(std::sscanf(info.out.c_str() + origin, "Origin = (%lf,%lf)", &x, &y), 2);
  ASSERT_EQ(std::sscanf(info.out.c_str() + size, "Pixel Size = (%lf,%lf)", &width, &height), 2);
  // Exact equality: the copy must carry every digit of the double, not a rounded value.
  EXPECT_EQ(x, 3456789.123456789);
  EXPECT_EQ(width, 0.123456789012);
  EXPECT_EQ(height, -0.123456789012);
  EXPECT_NEAR(y, 5678901.3 + 5 * 0.123456789012, 1e-8);  // the top edge: GDAL adds nrows * cellsize
}

TEST_F(ViewOutputs, GdalGivesBackTheCellValues) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  std::vector<std::string> words = georeferenced;
  words.push_back("esri=g.asc");
  ASSERT_EQ(run(words).status, 0);
  // The grid file's 5 rows of 7 values are the reference for both reads.
  const std::vector<std::vector<double>> cells = grid_values(read_file(path("g.txt")));
  ASSERT_EQ(cells.size(), 5U);

  // XYZ lists the cells from the top line down; GDAL holds them as Float32.
  const command_result xyz = run_command("gdal_translate -q -of XYZ '" + path("g.asc") + "' /vsistdout/");
  ASSERT_EQ(xyz.status, 0);
  std::istringstream lines(xyz.out);
  double previous_y = 1e300;
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 7; ++c) {
      double x = 0, y = 0, z = 0;
      ASSERT_TRUE(lines >> x >> y >> z) << r << " " << c;
      // Both sides are rounded to float, so only the Float32 value has to agree.
      EXPECT_EQ(static_cast<float>(z), static_cast<float>(cells[r][c])) << r << " " << c;
      // x is the cell centre: the origin plus (c + 0.5) cell widths.
      EXPECT_NEAR(x, 3456789.123456789 + (c + 0.5) * 0.123456789012, 1e-6);
      // At c == 0, previous_y holds the last y of the row above, so each new row must lie strictly
      // lower. The starting 1e300 lets the first row pass.
      if (c == 0) {
        EXPECT_LT(y, previous_y);
      }
      previous_y = y;
    }
  }
  // Read as Float64, every cell is exactly the grid file's number.
  EXPECT_EQ(gdal_cells(folder, 7, 5), cells);
}

TEST_F(ViewOutputs, NonFiniteCellsAreNoDataAndDrawnInTheirColour) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  // Ten to the power 308 + z overflows wherever z exceeds about 0.25.
  ASSERT_EQ(run({"g.txt", "12", "6", "0", "0", "1", "-1", "308", "1", "0.01", "0.01", "init_value=5", "cm_log=1",
                 "esri=g.asc", "png=g.png"})
                .status,
            0);
  const std::vector<std::vector<double>> cells = grid_values(read_file(path("g.txt")));
  const std::vector<std::vector<double>> gdal = gdal_cells(folder, 12, 6);
  const decoded_png picture = decode_png(path("g.png"));
  ASSERT_EQ(picture.width, 12);
  ASSERT_EQ(picture.height, 6);
  int infinite = 0;
  int finite = 0;
  for (int r = 0; r < 6; ++r) {
    ASSERT_EQ(gdal[r].size(), 12U);
    for (int c = 0; c < 12; ++c) {
      const bool is_finite = std::isfinite(cells[r][c]);
      (is_finite ? finite : infinite) += 1;
      // GDAL must read each finite cell as the exact number and each non-finite one as -1.
      EXPECT_EQ(gdal[r][c], is_finite ? cells[r][c] : -1.0) << r << " " << c;
      // Checked both ways: non_finite_colour appears exactly on the non-finite cells.
      EXPECT_EQ(same(picture.at(c, r), non_finite_colour), !is_finite) << r << " " << c;
    }
  }
  ASSERT_GT(infinite, 0);  // the run must hold both kinds to show anything
  ASSERT_GT(finite, 0);
}

TEST_F(ViewOutputs, PictureRowOneIsTheTopLine) {
  // A correlation length of 1e300 along x makes every grid row constant.
  ASSERT_EQ(run({"g.txt", "30", "20", "0", "0", "1", "-9999", "0", "1", "1e300", "0.02", "init_value=8", "png=g.png"})
                .status,
            0);
  // Column 0 gives each row's value. low and high span all rows and must differ for the colour
  // scale to exist.
  const std::vector<std::vector<double>> cells = grid_values(read_file(path("g.txt")));
  double low = 1e300, high = -1e300;
  for (const auto& row : cells) {
    ASSERT_EQ(row.size(), 30U);
    low = std::min(low, row[0]);
    high = std::max(high, row[0]);
  }
  ASSERT_LT(low, high);
  const decoded_png picture = decode_png(path("g.png"));
  ASSERT_EQ(picture.width, 30);
  ASSERT_EQ(picture.height, 20);
  int lowest_line = -1;
  for (int y = 0; y < 20; ++y) {
    // Each line's colour is colour_at of its row's value rescaled to 0..1 between low and high,
    // and every pixel on the line must have it.
    const rgb_colour expected = colour_at((cells[y][0] - low) / (high - low));
    for (int x = 0; x < 30; ++x) ASSERT_TRUE(same(picture.at(x, y), expected)) << "line " << y << " pixel " << x;
    if (cells[y][0] == low) lowest_line = y;
  }
  // The lowest row rescales to 0, which must be the first viridis colour.
  EXPECT_TRUE(same(picture.at(0, lowest_line), viridis_colours[0]));
  // The field is not symmetric, so an upside-down picture would differ.
  EXPECT_NE(cells[0][0], cells[19][0]);
}

TEST_F(ViewOutputs, LongGridsAreAveragedDownToFit) {
  // Columns, rows and the expected picture size. The sizes match one whole factor on both sides,
  // the smallest that brings the long side to at most 2048, rounded up. 2048 needs none; 2049 / 2
  // gives 1025 and 3 / 2 gives 2; 4097 needs 3, giving 1366 and 1.
  const struct {
    const char* ncols;
    const char* nrows;
    int width;
    int height;
  } table[] = {
      {"2048", "3", 2048, 3},
      {"2049", "3", 1025, 2},
      {"3", "4097", 1, 1366},
  };
  for (const auto& k : table) {
    ASSERT_EQ(run({"g.txt", k.ncols, k.nrows, "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "init_value=1",
                   "png=g.png"})
                  .status,
              0);
    const decoded_png picture = decode_png(path("g.png"));
    EXPECT_EQ(picture.width, k.width) << k.ncols << " x " << k.nrows;
    EXPECT_EQ(picture.height, k.height) << k.ncols << " x " << k.nrows;
  }
}

// Adding esri= and png= must leave the grid file the same byte for byte. stdout must also stay the
// same apart from argc, which counts the program name: 12 words give 13 and 14 give 15.
TEST_F(ViewOutputs, TheWordsChangeNothingElse) {
  const std::vector<std::string> words = {"g.txt", "40", "3", "0", "0", "1", "-9999", "5", "2", "0.05", "0.3",
                                          "init_value=77"};
  const run_result plain = run(words);
  ASSERT_EQ(plain.status, 0);
  const std::string plain_file = read_file(path("g.txt"));
  std::vector<std::string> with_views = words;
  with_views.push_back("esri=g.asc");
  with_views.push_back("png=g.png");
  const run_result viewed = run(with_views);
  EXPECT_EQ(viewed.status, 0);
  EXPECT_EQ(viewed.out, banner + "argc: 15\n...\n...");
  EXPECT_EQ(plain.out, banner + "argc: 13\n...\n...");
  EXPECT_EQ(read_file(path("g.txt")), plain_file);
  EXPECT_TRUE(file_exists(path("g.asc")));
  EXPECT_TRUE(file_exists(path("g.png")));
}

TEST_F(ViewOutputs, UnwritablePathsEndTheRunWithTheOldFiles) {
  const std::vector<std::string> words = {"g.txt", "6", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1",
                                          "init_value=2"};
  // plain is made as a regular file first, so that plain/g.asc fails with Not a directory.
  ASSERT_EQ(run({"plain", "1", "1", "0", "0", "1", "0", "0", "1", "1", "1"}).status, 0);  // a regular file
  // The two lines the run prints before the output failure. The two cases that name the grid file
  // itself fail before these lines.
  const std::string dots = "..\n..\n";
  const struct {
    std::vector<std::string> extra;
    std::string message;
  } table[] = {
      {{"esri=missing/g.asc"}, dots + "cannot write esri grid \"missing/g.asc\": No such file or directory"},
      {{"esri=plain/g.asc", "png=g.png"}, dots + "cannot write esri grid \"plain/g.asc\": Not a directory"},
      {{"esri=/dev/full"}, dots + "cannot write esri grid \"/dev/full\": No space left on device"},
      {{"esri=./g.txt"}, "cannot write esri grid \"./g.txt\": it is the grid file"},
      {{"png=."}, dots + "cannot write png picture \".\": Is a directory"},
      {{"esri=g.asc", "png=/dev/full"}, dots + "cannot write png picture \"/dev/full\": No space left on device"},
      {{"png=g.txt"}, "cannot write png picture \"g.txt\": it is the grid file"},
  };
  // Before each case g.txt is reset to "old\n". After the failed run it must still hold that, and
  // the folder must hold only g.txt and plain. No output of a failed run is left, even the esri
  // copy in the case where only the png fails.
  for (const auto& k : table) {
    std::vector<std::string> args = words;
    args.insert(args.end(), k.extra.begin(), k.extra.end());
    write("g.txt", "old\n");
    const run_result r = run(args);
    // The banner, argc (the words plus the program name), then the single error line.
    EXPECT_EQ(r.out, banner + "argc: " + std::to_string(args.size() + 1) + "\n" + k.message + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("g.txt")), "old\n") << k.message;
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"g.txt", "plain"})) << k.message;
  }
}

TEST_F(ViewOutputs, AnEmptyGridHasNoPicture) {
  // A grid of 0 columns still runs and prints its lines, but the picture is refused with status 1
  // and no g.png is left.
  const run_result r = run({"g.txt", "0", "3", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "png=g.png"});
  EXPECT_EQ(r.out, banner + "argc: 13\n...\n...\ncannot write png picture \"g.png\": the grid has no cells to draw\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(path("g.png")));
}

}  // namespace
