// End-to-end: the GeoTIFF copy (tif=) and the coordinate system (crs=),
// read back with GDAL's own tools: exact cells, georeference, no data,
// tiles and overviews, the .prj beside the Esri copy, and every way the
// copy can fail (a full disk, clashing names, an interruption) leaving the
// old file and nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binary_run_test.h"
#include "shell_command.h"

namespace {

// The grid file's cells as numbers, top row first ("inf" and "nan" included).
std::vector<double> grid_cells(const std::string& file) {
  std::vector<double> cells;
  std::istringstream lines(file);
  std::string line;
  for (int i = 0; i < 6; ++i) std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream values(line);
    std::string value;
    while (std::getline(values, value, '\t')) {
      if (value != "\r") cells.push_back(std::strtod(value.c_str(), nullptr));
    }
  }
  return cells;
}

// Every cell of a raster's first band (or of an overview) as GDAL reads it,
// bit for bit: GDAL copies the band to raw Float64 (ENVI), read here.
std::vector<double> tiff_cells(const std::string& folder, const std::string& tiff, int overview = 0) {
  const std::string raw = folder + "/cells.raw";
  const std::string level = overview > 0 ? " -ovr " + std::to_string(overview - 1) : "";
  if (run_command("gdal_translate -q -of ENVI -ot Float64" + level + " '" + tiff + "' '" + raw + "'").status != 0) {
    return {};
  }
  const std::string bytes = read_file(raw);
  std::remove(raw.c_str());
  std::remove((folder + "/cells.hdr").c_str());
  std::remove((raw + ".aux.xml").c_str());
  std::vector<double> cells(bytes.size() / sizeof(double));
  std::memcpy(cells.data(), bytes.data(), cells.size() * sizeof(double));
  return cells;
}

// A value of gdalinfo -json's text after "key": (numbers and short lists).
std::string json_value(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return {};
  std::size_t start = at + key.size() + 3;
  while (json[start] == ' ' || json[start] == '\n') ++start;
  std::size_t depth = 0;
  std::size_t end = start;
  for (; end < json.size(); ++end) {
    if (json[end] == '[' || json[end] == '{') ++depth;
    if (json[end] == ']' || json[end] == '}') {
      if (depth == 0) break;
      if (--depth == 0) {
        ++end;
        break;
      }
    }
    if (depth == 0 && (json[end] == ',' || json[end] == '\n')) break;
  }
  std::string value;
  for (std::size_t i = start; i < end; ++i) {
    if (json[i] != ' ' && json[i] != '\n') value += json[i];
  }
  return value;
}

class GeoTiff : public binary_run_test {
 protected:
  std::string info(const std::string& name) const {
    const command_result r = run_command("gdalinfo -json '" + path(name) + "'");
    EXPECT_EQ(r.status, 0) << name;
    return r.out;
  }

  // The georeferenced grid with both copies in the coordinate system
  // `definition`: true where the run completed with its console.
  bool run_with_crs(const std::string& definition) {
    std::vector<std::string> words = georeferenced;
    words.insert(words.end(), {"esri=g.asc", "tif=g.tif", "crs=" + definition});
    const run_result r = run(words);
    EXPECT_EQ(r.out, banner + "argc: 16\n.....\n.....") << definition;
    EXPECT_EQ(r.status, 0) << definition;
    return r.status == 0;
  }
};

TEST_F(GeoTiff, CellsAreTheGridFilesNumbersWithAnExactGeoreference) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  std::vector<std::string> words = georeferenced;
  words.push_back("tif=g.tif");
  const run_result r = run(words);
  EXPECT_EQ(r.out, banner + "argc: 14\n.....\n.....");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"g.tif", "g.txt"}));

  const std::vector<double> cells = grid_cells(read_file(path("g.txt")));
  ASSERT_EQ(cells.size(), 35U);
  EXPECT_EQ(tiff_cells(folder, path("g.tif")), cells);

  const std::string json = info("g.tif");
  EXPECT_EQ(json_value(json, "driverShortName"), "\"GTiff\"");
  EXPECT_EQ(json_value(json, "size"), "[7,5]");
  const std::string band = json.substr(json.find("\"bands\":"));
  EXPECT_EQ(json_value(band, "type"), "\"Float64\"");
  EXPECT_EQ(json_value(band, "noDataValue"), "-9999.5");
  EXPECT_EQ(json_value(json, "LAYOUT"), "\"COG\"");
  EXPECT_EQ(json_value(json, "PREDICTOR"), "\"3\"");
  EXPECT_EQ(json_value(json, "COMPRESSION"), "\"DEFLATE\"");
  // None without crs=; pixel-is-area is then the format's default.
  EXPECT_EQ(json.find("coordinateSystem"), std::string::npos);
  // The geotransform, printed with 17 digits: the exact doubles.
  double t[6] = {};
  const std::string transform = json_value(json, "geoTransform");
  ASSERT_EQ(std::sscanf(transform.c_str(), "[%lf,%lf,%lf,%lf,%lf,%lf]", t, t + 1, t + 2, t + 3, t + 4, t + 5), 6)
      << transform;
  EXPECT_EQ(t[0], 3456789.123456789);
  EXPECT_EQ(t[1], 0.123456789012);
  EXPECT_EQ(t[2], 0.0);
  EXPECT_EQ(t[3], 5678901.3 + 5 * 0.123456789012);
  EXPECT_EQ(t[4], 0.0);
  EXPECT_EQ(t[5], -0.123456789012);
}

TEST_F(GeoTiff, NonFiniteCellsAreNoData) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  // Ten to the power 308 + z overflows wherever z exceeds about 0.25; the
  // largest finite cells are written as texts that still read back.
  ASSERT_EQ(run({"g.txt", "12", "6", "0", "0", "1", "-1", "308", "1", "0.01", "0.01", "init_value=5", "cm_log=1",
                 "esri=g.asc", "tif=g.tif"})
                .status,
            0);
  const std::vector<double> cells = grid_cells(read_file(path("g.txt")));
  const std::vector<double> tiff = tiff_cells(folder, path("g.tif"));
  ASSERT_EQ(tiff.size(), 72U);
  int infinite = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    infinite += std::isfinite(cells[i]) ? 0 : 1;
    EXPECT_EQ(tiff[i], std::isfinite(cells[i]) ? cells[i] : -1.0) << i;
  }
  EXPECT_GT(infinite, 0);
  EXPECT_LT(infinite, 72);
  EXPECT_EQ(json_value(info("g.tif"), "noDataValue"), "-1.0");
}

TEST_F(GeoTiff, LargeGridsAreTiledWithAveragedOverviews) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  const struct {
    const char* ncols;
    const char* nrows;
    std::vector<std::string> overviews;
  } table[] = {
      {"1500", "1100", {"[750,550]", "[375,275]"}},
      // Any side longer than one tile gets overviews (COG validators ask for them).
      {"600", "600", {"[300,300]"}},
      {"1024", "40", {"[512,20]"}},
      {"512", "512", {}},  // one tile
  };
  for (const auto& k : table) {
    ASSERT_EQ(run({"g.txt", k.ncols, k.nrows, "100", "200", "2.5", "-9999", "5", "2", "0.02", "0.03", "init_value=9",
                   "tif=g.tif", "threads=2"})
                  .status,
              0);
    const std::string json = info("g.tif");
    EXPECT_EQ(json_value(json, "block"), "[512,512]") << k.ncols;
    EXPECT_EQ(json_value(json, "LAYOUT"), "\"COG\"") << k.ncols;
    std::vector<std::string> overviews;
    for (std::size_t at = json.find("\"overviews\":"); at != std::string::npos;) {
      at = json.find("\"size\":", at);
      if (at == std::string::npos) break;
      overviews.push_back(json_value(json.substr(at), "size"));
      at += 7;
    }
    EXPECT_EQ(overviews, k.overviews) << k.ncols;
    // The bytes do not depend on the number of threads.
    const std::string tiff = read_file(path("g.tif"));
    ASSERT_EQ(run({"g.txt", k.ncols, k.nrows, "100", "200", "2.5", "-9999", "5", "2", "0.02", "0.03", "init_value=9",
                   "tif=g.tif", "threads=1"})
                  .status,
              0);
    EXPECT_TRUE(read_file(path("g.tif")) == tiff) << k.ncols;
    const std::vector<double> cells = grid_cells(read_file(path("g.txt")));
    EXPECT_TRUE(tiff_cells(folder, path("g.tif")) == cells) << k.ncols;
    if (k.overviews.size() < 2) continue;
    // The first overview's cells are the means of 2 x 2 cells (GDAL 3.6
    // averages in single precision: overviews are for the eye).
    const std::vector<double> half = tiff_cells(folder, path("g.tif"), 1);
    ASSERT_EQ(half.size(), 750U * 550U);
    for (const int at : {0, 1, 750 * 300 + 411, 750 * 550 - 1}) {
      const int x = at % 750;
      const int y = at / 750;
      const std::size_t top = static_cast<std::size_t>(2 * y) * 1500 + 2 * x;
      const double mean = (cells[top] + cells[top + 1] + cells[top + 1500] + cells[top + 1501]) / 4;
      EXPECT_NEAR(half[at], mean, 1e-6 * std::fabs(mean)) << at;
      EXPECT_GT(std::fabs(cells[top] - mean), 1e-4) << at;  // no single cell stands for the block
    }
  }
}

TEST_F(GeoTiff, CrsGoesIntoBothCopies) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  const struct {
    std::string definition;
    std::string name;  // how gdalinfo names it
  } table[] = {
      {"EPSG:32633", "WGS 84 / UTM zone 33N"},
      {"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs", "UTM"},
      {"GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
       "UNIT[\"degree\",0.0174532925199433]]",
       "WGS 84"},
  };
  const auto srs = [](const std::string& format, const std::string& definition) {
    return run_command("gdalsrsinfo --single-line -o " + format + " '" + definition + "' | tr -d '\\n'").out;
  };
  for (const auto& k : table) {
    ASSERT_TRUE(run_with_crs(k.definition));
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"g.asc", "g.prj", "g.tif", "g.txt"}));
    // The .prj holds GDAL's Esri WKT of the definition, on one line; GDAL
    // reads it as the Esri grid's coordinate system.
    const std::string esri = srs("wkt_esri", k.definition);
    ASSERT_FALSE(esri.empty()) << k.definition;
    EXPECT_EQ(read_file(path("g.prj")), esri) << k.definition;
    EXPECT_NE(info("g.asc").find("coordinateSystem"), std::string::npos) << k.definition;
    const std::string tiff = info("g.tif");
    EXPECT_NE(tiff.find(k.name), std::string::npos) << k.definition;
    EXPECT_EQ(json_value(tiff, "AREA_OR_POINT"), "\"Area\"") << k.definition;
    // The definition and both copies are one and the same system.
    const std::string proj = srs("proj4", k.definition);
    ASSERT_FALSE(proj.empty()) << k.definition;
    EXPECT_EQ(srs("proj4", path("g.tif")), proj) << k.definition;
    EXPECT_EQ(srs("proj4", path("g.asc")), proj) << k.definition;
  }
}

TEST_F(GeoTiff, CrsRefusalsAndACrsWithNothingToCarryIt) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  for (const char* definition : {"EPSG:999999", "no such system", ""}) {
    if (*definition == '\0') continue;
    std::vector<std::string> words = georeferenced;
    words.insert(words.end(), {"esri=g.asc", "tif=g.tif", std::string("crs=") + definition});
    const run_result r = run(words);
    const std::string start = banner + "argc: 16\ncrs \"" + definition + "\" is unknown: ";
    EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out;
    EXPECT_EQ(std::count(r.out.begin() + static_cast<long>(banner.size()), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(folder_entries(folder).empty()) << definition;
  }
  // An empty crs= asks for none: no .prj, no coordinate system.
  std::vector<std::string> words = georeferenced;
  words.insert(words.end(), {"esri=g.asc", "tif=g.tif", "crs=EPSG:4326", "crs="});
  ASSERT_EQ(run(words).status, 0);
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"g.asc", "g.tif", "g.txt"}));

  // Without a copy to carry it, crs= is checked, said to do nothing, and
  // the grid file is the same.
  const std::string plain = read_file(path("g.txt"));
  words = georeferenced;
  words.push_back("crs=EPSG:4326");
  const run_result r = run(words);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + "argc: 14\n.....\n.....");
  EXPECT_EQ(r.err, "warning: crs= is ignored without tif= or esri=\n");
  EXPECT_EQ(read_file(path("g.txt")), plain);
}

// The GeoKeys GDAL wrote, as libgeotiff's listgeo lists them ("VerticalGeoKey
// (Short,1): Code-5709 (NAP height)"): the codes of the parts, one a line.
std::string geokey_codes(const std::string& tiff) {
  return run_command("listgeo -no_norm '" + tiff + "' 2>/dev/null | grep -o '[A-Za-z]*GeoKey (Short,1): Code-[0-9]*'")
      .out;
}

TEST_F(GeoTiff, ACompoundSystemKeepsItsVerticalPart) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  ASSERT_EQ(run_command("command -v listgeo >/dev/null").status, 0)
      << "libgeotiff's listgeo is missing: scripts/install-deps installs it (geotiff-bin)";
  const struct {
    std::string definition;
    std::string keys;      // the horizontal and the vertical part's codes in the GeoTIFF
    std::string code;      // the whole system, as GDAL identifies the GeoTIFF's
    std::string vertical;  // the vertical part's name, as GDAL reads the .prj
  } table[] = {
      {"EPSG:7415", "ProjectedCRSGeoKey (Short,1): Code-28992\nVerticalGeoKey (Short,1): Code-5709\n", "EPSG:7415",
       "NAP height"},
      {"EPSG:9518", "GeodeticCRSGeoKey (Short,1): Code-4326\nVerticalGeoKey (Short,1): Code-3855\n", "EPSG:9518",
       "EGM2008 height"},
      // Given by its parts; 9707 is the code of the pair.
      {"EPSG:4326+5773", "GeodeticCRSGeoKey (Short,1): Code-4326\nVerticalGeoKey (Short,1): Code-5773\n",
       "EPSG:9707", "EGM96 height"},
  };
  for (const auto& k : table) {
    ASSERT_TRUE(run_with_crs(k.definition));
    EXPECT_EQ(geokey_codes(path("g.tif")), k.keys) << k.definition;
    const command_result tiff =
        run_command("GTIFF_REPORT_COMPD_CS=YES gdalsrsinfo -e '" + path("g.tif") + "' | grep -m1 .");
    EXPECT_EQ(tiff.out, k.code + "\n") << k.definition;
    // The .prj holds both parts too (Esri's WKT 1 has a VERTCS for it).
    const std::string prj = run_command("gdalsrsinfo --single-line -o wkt2 '" + path("g.prj") + "'").out;
    EXPECT_EQ(prj.rfind("COMPOUNDCRS[", 0), 0U) << prj;
    EXPECT_NE(prj.find("VERTCRS[\"" + k.vertical + "\""), std::string::npos) << prj;
  }
}

TEST_F(GeoTiff, ASystemACopyCannotHoldIsRefusedBeforeAnyWork) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  const struct {
    std::vector<std::string> extra;
    std::string start;  // the line, up to GDAL's reason when it has one
    std::string whole;  // the line as a whole, when it has none
  } table[] = {
      // Vertical only: a GeoTIFF places its cells with a horizontal system.
      {{"esri=g.asc", "tif=g.tif", "crs=EPSG:5703"}, "crs \"EPSG:5703\" has no GeoTIFF form: ", ""},
      {{"tif=g.tif", "crs=EPSG:5703"}, "crs \"EPSG:5703\" has no GeoTIFF form: ", ""},
      // Geocentric: no Esri WKT.
      {{"esri=g.asc", "crs=EPSG:4978"}, "", "crs \"EPSG:4978\" has no Esri form for a .prj file\n"},
      {{"esri=g.prj", "crs=EPSG:4326"}, "", "cannot write prj file \"g.prj\": it is the esri grid\n"},
  };
  for (const auto& k : table) {
    // Old files of every name stay as they were.
    for (const char* name : {"g.txt", "g.asc", "g.prj", "g.tif"}) write(name, "old");
    std::vector<std::string> words = georeferenced;
    words.insert(words.end(), k.extra.begin(), k.extra.end());
    const run_result r = run(words);
    const std::string head = banner + "argc: " + std::to_string(words.size() + 1) + "\n";
    if (k.whole.empty()) {
      EXPECT_EQ(r.out.substr(0, head.size() + k.start.size()), head + k.start) << r.out;
      EXPECT_EQ(std::count(r.out.begin() + static_cast<long>(head.size()), r.out.end(), '\n'), 1) << r.out;
    } else {
      EXPECT_EQ(r.out, head + k.whole);
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"g.asc", "g.prj", "g.tif", "g.txt"})) << r.out;
    for (const char* name : {"g.txt", "g.asc", "g.prj", "g.tif"}) EXPECT_EQ(read_file(path(name)), "old") << r.out;
  }
  // Without tif=, a vertical system goes into the .prj (Esri's VERTCS).
  std::vector<std::string> words = georeferenced;
  words.insert(words.end(), {"esri=g.asc", "crs=EPSG:5703"});
  ASSERT_EQ(run(words).status, 0);
  EXPECT_EQ(read_file(path("g.prj")).rfind("VERTCS[\"NAVD_1988\"", 0), 0U);
}

TEST_F(GeoTiff, WithoutGdalCrsSaysSo) {
  // The loader meets a file that is no library under GDAL's name first.
  write(RANDGRID_GDAL_SONAME, "");
  run_options options;
  options.environment = {"LD_LIBRARY_PATH=" + folder};
  const std::string reason = "GDAL cannot be loaded: " + path(RANDGRID_GDAL_SONAME) + ": file too short\n";
  const struct {
    std::vector<std::string> extra;
    std::string line;
  } table[] = {
      {{"crs=EPSG:4326"}, "crs \"EPSG:4326\" cannot be read: " + reason},
      {{"esri=g.asc", "crs=EPSG:4326"}, "crs \"EPSG:4326\" cannot be read: " + reason},
      {{"tif=g.tif", "crs=EPSG:4326"}, "cannot write geotiff \"g.tif\": " + reason},
  };
  for (const auto& k : table) {
    std::vector<std::string> words = georeferenced;
    words.insert(words.end(), k.extra.begin(), k.extra.end());
    const run_result r = run(words, options);
    EXPECT_EQ(r.out, banner + "argc: " + std::to_string(words.size() + 1) + "\n" + k.line);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{RANDGRID_GDAL_SONAME}) << k.line;
  }
}

TEST_F(GeoTiff, AnEsriCopyWithoutAFolderTakesNoPrj) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  std::vector<std::string> plain = georeferenced;
  plain.push_back("esri=/dev/null");
  const run_result without = run(plain);
  ASSERT_EQ(without.status, 0);
  const std::string grid = read_file(path("g.txt"));
  // A FIFO, read while the run writes: the 7 x 5 copy fits in its buffer.
  ASSERT_EQ(::mkfifo(path("f.asc").c_str(), 0644), 0);
  const int reader = ::open(path("f.asc").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // EPSG:4978 has no Esri form, which no .prj needs here.
  for (const std::string esri : {"/dev/null", "f.asc"}) {
    for (const char* crs : {"crs=EPSG:4326", "crs=EPSG:4978"}) {
      std::vector<std::string> words = georeferenced;
      words.insert(words.end(), {"esri=" + esri, crs});
      const run_result r = run(words);
      EXPECT_EQ(r.status, 0) << esri << " " << crs;
      EXPECT_EQ(r.out, banner + "argc: 15\n.....\n.....") << esri << " " << crs;
      EXPECT_EQ(r.err, "warning: crs= is ignored: no .prj goes beside esri grid \"" + esri + "\", not a regular file\n")
          << esri << " " << crs;
      EXPECT_EQ(read_file(path("g.txt")), grid);
      EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"f.asc", "g.txt"})) << esri << " " << crs;
    }
  }
  char text[4096];
  EXPECT_GT(::read(reader, text, sizeof text), 0);  // the copies went into the FIFO
  ::close(reader);
  // With tif=, the system goes there: nothing to say.
  std::vector<std::string> words = georeferenced;
  words.insert(words.end(), {"esri=/dev/null", "tif=g.tif", "crs=EPSG:4326"});
  const run_result r = run(words);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(GeoTiff, TheWordsChangeNothingElse) {
  const std::vector<std::string> words = {"g.txt", "40", "3", "0", "0", "1", "-9999", "5", "2", "0.05", "0.3",
                                          "init_value=77", "esri=g.asc", "png=g.png"};
  ASSERT_EQ(run(words).status, 0);
  const std::string grid = read_file(path("g.txt"));
  const std::string esri = read_file(path("g.asc"));
  const std::string picture = read_file(path("g.png"));
  std::vector<std::string> with_tiff = words;
  with_tiff.insert(with_tiff.end(), {"tif=g.tif", "crs=EPSG:3035"});
  const run_result r = run(with_tiff);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + "argc: 17\n...\n...");
  EXPECT_EQ(read_file(path("g.txt")), grid);
  EXPECT_EQ(read_file(path("g.asc")), esri);
  EXPECT_EQ(read_file(path("g.png")), picture);
}

TEST_F(GeoTiff, AFullDiskKeepsTheOldFileAndLeavesNothingElse) {
  // A tmpfs of its own in a private mount namespace; the grid file goes to
  // /dev/null, so only the GeoTIFF meets the full disk: 323 KiB here, and
  // its overviews' temporary file beside it while it is made (it fits in
  // 380 KiB), so the disks below fill at every stage up to the last blocks.
  // The folder's entries and the file's first bytes are listed on standard
  // error before the namespace goes.
  ASSERT_EQ(run_command("unshare -rm true 2>&1").status, 0) << "unshare -rm: a private mount namespace is needed";
  const std::vector<std::string> words = {"/dev/null", "1100", "40", "0", "0", "1", "-9999", "0", "1", "0.05", "0.05",
                                          "init_value=3", "threads=2", "tif=disk/g.tif"};
  ASSERT_EQ(::mkdir(path("disk").c_str(), 0755), 0);
  const auto run_on_disk = [&](const std::string& size) {
    run_options options;
    options.wrapper = {"unshare", "-rm", "sh", "-c",
                       "mount -t tmpfs -o size=" + size + " tmpfs disk && printf old > disk/g.tif && \"$0\" \"$@\"; "
                       "s=$?; ls -A disk >&2; head -c 3 disk/g.tif >&2; exit $s"};
    return run(words, options);
  };
  const run_result roomy = run_on_disk("16m");
  ASSERT_EQ(roomy.status, 0) << roomy.out;
  ASSERT_EQ(roomy.err.substr(0, 9), "g.tif\nII*");
  for (const char* size : {"4k", "64k", "256k", "328k", "360k"}) {
    const run_result r = run_on_disk(size);
    EXPECT_EQ(r.status, 1) << size;
    const std::size_t last_line = r.out.rfind('\n', r.out.size() - 2);
    EXPECT_EQ(r.out.substr(last_line + 1), "cannot write geotiff \"disk/g.tif\": No space left on device\n") << size;
    EXPECT_EQ(r.err, "g.tif\nold") << size;
  }
}

#ifndef RANDGRID_SANITIZED  // the sanitizers reserve more address space than any limit here allows
TEST_F(GeoTiff, UnderAMemoryLimitItEndsWithTheCopyOrOneLine) {
  // GDAL's compression threads waited forever for one that could not
  // start: around 200 MiB this run hung while it built the overviews. Each
  // limit must end the run, with the copy or with one line and the old
  // file, and leave nothing else.
  const std::vector<std::string> words = {"g.txt", "1500", "1100", "0", "0", "1", "-9999", "0", "1", "0.05",
                                          "0.05", "init_value=1", "threads=2", "tif=g.tif"};
  for (long long mib = 150; mib <= 260; mib += 10) {
    write("g.tif", "old");
    run_options options;
    options.address_space = mib << 20;
    options.timeout_seconds = 60;
    const run_result r = run(words, options);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << mib << " MiB: status " << r.status;
    if (r.status == 1) {
      EXPECT_EQ(read_file(path("g.tif")), "old") << mib;
      EXPECT_EQ(r.out.back(), '\n') << mib;
    }
    for (const std::string& name : folder_entries(folder)) {
      EXPECT_TRUE(name == "g.txt" || name == "g.tif") << mib << " MiB left " << name;
    }
  }
}
#endif

#ifndef RANDGRID_SANITIZED  // the sanitizers reserve more address space than any limit here allows
TEST_F(GeoTiff, EveryLimitThroughGdalsAllocationsEndsWithTheCopyOrOneLine) {
  // GDAL 3.6 reported a failed allocation while it averaged the overviews
  // and then wrote through the null buffer: in a band of about 1.5 MiB
  // just above the limit the grid needs, the run died of SIGSEGV. Where
  // that band lies depends on the synthesis' own needs, so the sweep finds
  // the least limit at which the grid file is complete, walks GDAL's
  // allocations from there in fine steps, then in coarse ones to the first
  // complete copy, and samples doublings above it up to 2 GiB: some 40 runs.
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  const std::vector<std::string> words = {"g.txt", "1500", "1100", "0", "0", "1", "-9999", "0", "1", "0.05",
                                          "0.05", "init_value=9", "method=separable", "threads=1", "tif=g.tif"};
  ASSERT_EQ(run(words).status, 0);
  const std::string grid = read_file(path("g.txt"));
  const std::string tiff = read_file(path("g.tif"));
  ASSERT_EQ(tiff.substr(0, 3), "II*");
  int failures = 0;
  // Runs under the limit; true when the grid file was complete.
  const auto run_under = [&](long long limit) {
    ::unlink(path("g.txt").c_str());
    write("g.tif", "old");
    run_options options;
    options.address_space = limit;
    options.timeout_seconds = 60;
    const run_result r = run(words, options);
    const std::string at = std::to_string(limit >> 10) + " KiB";
    EXPECT_TRUE(r.status == 0 || r.status == 1) << at << ": status " << r.status;
    const bool complete_grid = file_exists(path("g.txt")) && read_file(path("g.txt")) == grid;
    if (r.status == 0) {
      EXPECT_TRUE(complete_grid) << at;
      EXPECT_TRUE(read_file(path("g.tif")) == tiff) << at;
    } else {
      ++failures;
      EXPECT_EQ(read_file(path("g.tif")), "old") << at;
      const std::size_t start = r.out.rfind('\n', r.out.size() - 2) + 1;
      const std::string line = r.out.substr(start);
      // Below the grid's own needs, the synthesis or the grid file's text
      // fails first, each with its own line.
      EXPECT_TRUE(line.rfind("cannot write geotiff \"g.tif\": ", 0) == 0 || line.rfind("memory allocation error", 0) == 0 ||
                  (!complete_grid && line == "cannot write grid file \"g.txt\": Cannot allocate memory\n"))
          << at << ": " << line;
    }
    for (const std::string& name : folder_entries(folder)) {
      EXPECT_TRUE(name == "g.txt" || name == "g.tif") << at << " left " << name;
    }
    return r.status == 0 ? 0 : complete_grid ? 1 : -1;  // 0 copy, 1 grid only, -1 not even the grid
  };
  constexpr long long kib = 1LL << 10;
  constexpr long long mib = 1LL << 20;
  long long low = 100 * mib;  // the grid is never complete here
  long long high = 1LL << 30;
  while (high - low > 256 * kib) {
    const long long middle = (low + high) / 2 / (256 * kib) * (256 * kib);
    if (run_under(middle) >= 0) {
      high = middle;
    } else {
      low = middle;
    }
  }
  long long limit = high;
  while (run_under(limit) != 0) {
    limit += limit < high + 4 * mib ? 256 * kib : 4 * mib;
    ASSERT_LT(limit, 1LL << 31) << "no limit let the copy complete";
  }
  EXPECT_GT(failures, 0);  // the sweep went through GDAL's allocations
  for (long long step = 4 * mib; limit + step <= (1LL << 31); step *= 2) run_under(limit + step);
}
#endif

TEST_F(GeoTiff, AFileSizeLimitOnTheLastBytesIsAFailure) {
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  const std::vector<std::string> words = {"/dev/null", "600", "500", "0", "0", "1", "-9999", "0", "1", "0.05", "0.05",
                                          "init_value=3", "tif=g.tif"};
  ASSERT_EQ(run(words).status, 0);
  const long long complete = static_cast<long long>(read_file(path("g.tif")).size());
  for (const long long limit : {complete - 1, complete / 2}) {
    write("g.tif", "old");
    run_options options;
    options.file_size = limit;
    const run_result r = run(words, options);
    EXPECT_EQ(r.status, 1) << limit;
    EXPECT_NE(r.out.find("\ncannot write geotiff \"g.tif\": "), std::string::npos) << r.out;
    EXPECT_EQ(read_file(path("g.tif")), "old") << limit;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"g.tif"}) << limit;
  }
  run_options options;
  options.file_size = complete;
  EXPECT_EQ(run(words, options).status, 0);
}

TEST_F(GeoTiff, NamesThatClashAreRefused) {
  const std::vector<std::string> words = {"g.txt", "6", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1",
                                          "init_value=2"};
  ASSERT_EQ(run(words).status, 0);
  const std::string complete = read_file(path("g.txt"));
  const std::string dots = "..\n..\n";
  const struct {
    std::vector<std::string> extra;
    std::string message;
  } table[] = {
      {{"tif=./g.txt"}, "cannot write geotiff \"./g.txt\": it is the grid file"},
      {{"esri=g.asc", "tif=g.asc"}, "cannot write geotiff \"g.asc\": it is the esri grid"},
      {{"png=g.png", "tif=g.png"}, "cannot write geotiff \"g.png\": it is the png picture"},
      {{"esri=g.asc", "crs=EPSG:4326", "tif=g.prj"}, "cannot write geotiff \"g.prj\": it is the prj file"},
      // Clashes are certain from the words alone: refused before any work.
      {{"esri=g.prj", "crs=EPSG:4326"}, "cannot write prj file \"g.prj\": it is the esri grid"},
      {{"esri=e.asc", "crs=EPSG:4326", "png=e.prj"}, "cannot write png picture \"e.prj\": it is the prj file"},
      {{"tif=/dev/stdout"}, "cannot write geotiff \"/dev/stdout\": it is the standard output"},
      {{"esri=/dev/fd/1", "crs=EPSG:4326"}, "cannot write esri grid \"/dev/fd/1\": it is the standard output"},
      {{"tif=/dev/null"}, dots + "cannot write geotiff \"/dev/null\": not a regular file"},
      {{"tif=missing/g.tif"}, dots + "cannot write geotiff \"missing/g.tif\": No such file or directory"},
      {{"tif=."}, dots + "cannot write geotiff \".\": Is a directory"},
  };
  for (const auto& k : table) {
    std::vector<std::string> args = words;
    args.insert(args.end(), k.extra.begin(), k.extra.end());
    const run_result r = run(args);
    EXPECT_EQ(r.out, banner + "argc: " + std::to_string(args.size() + 1) + "\n" + k.message + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("g.txt")), complete) << k.message;
    for (const std::string& name : folder_entries(folder)) {
      EXPECT_EQ(name.find(".part"), std::string::npos) << k.message;
    }
    std::system(("cd '" + folder + "' && rm -f g.asc g.png g.prj g.tif e.asc e.prj").c_str());
  }
}

TEST_F(GeoTiff, AFifoWithoutAReaderIsRefusedWithoutWaiting) {
  // Opening a FIFO for writing waits for a reader: the copy's check of the
  // name once waited forever after the grid file was complete.
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  ASSERT_EQ(::mkfifo(path("f.tif").c_str(), 0644), 0);
  run_options options;
  options.timeout_seconds = 60;
  const run_result r = run({"g.txt", "6", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "init_value=2",
                            "tif=f.tif"},
                           options);
  EXPECT_EQ(r.out, banner + "argc: 14\n..\n..\ncannot write geotiff \"f.tif\": not a regular file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"f.tif"});  // the grid file never put in place
}

TEST_F(GeoTiff, InterruptionWhileItIsWrittenNamesIt) {
  write("g.tif", "old");
  running_binary r = start_randgrid_binary({"g.txt", "2500", "2000", "0", "0", "1", "-9999", "0", "1", "0.05", "0.05",
                                            "init_value=1", "threads=1", "tif=g.tif"},
                                           folder);
  // The overviews' temporary file shows that GDAL is at work.
  bool seen = false;
  for (int wait = 0; wait < 120000 && !seen; ++wait) {
    for (const std::string& name : folder_entries(folder)) {
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".ovr.tmp") == 0) seen = true;
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(seen);
  // Some 4000 dots are in the console pipe by now, and the line into a
  // full pipe is dropped by design: the test empties it first.
  std::string out;
  signal_with_empty_console(r, out, SIGTERM);
  EXPECT_EQ(finish_run(r, out), 128 + SIGTERM);
  // The grid file, complete under its temporary name, goes too.
  const std::string end = "\ninterrupted: g.txt left unchanged\ninterrupted: g.tif left unchanged\n";
  ASSERT_GT(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  EXPECT_EQ(read_file(path("g.tif")), "old");
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"g.tif"});
}

TEST_F(GeoTiff, TheNextRunRemovesWhatAKilledOneLeft) {
  // SIGKILL while GDAL builds the overviews leaves the temporary file and
  // GDAL's scratch file beside it; the next run writing that name removes
  // both, and a live run's files stay.
  ASSERT_NO_FATAL_FAILURE(require_gdal());
  write("g.tif", "old");
  const std::vector<std::string> words = {"g.txt", "2500", "2000", "0", "0", "1", "-9999", "0", "1", "0.05", "0.05",
                                          "init_value=1", "threads=1", "tif=g.tif"};
  const auto scratch_name = [&] {
    for (const std::string& name : folder_entries(folder)) {
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".ovr.tmp") == 0) return name;
    }
    return std::string();
  };
  running_binary killed = start_randgrid_binary(words, folder);
  ASSERT_TRUE(wait_until([&] { return !scratch_name().empty(); }));
  const std::string scratch = scratch_name();
  ::kill(killed.pid, SIGKILL);
  ASSERT_EQ(wait_for_end(killed, 60), 128 + SIGKILL);
  const std::string temporary = scratch.substr(0, scratch.size() - 8);
  ASSERT_TRUE(file_exists(path(temporary))) << temporary;

  // A live run's scratch file, named after its temporary file, stays; so
  // do those of other names and names of other forms.
  running_binary live = start_randgrid_binary(words, folder);
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& name : folder_entries(folder)) {
      if (name != scratch && name.size() > 8 && name.compare(name.size() - 8, 8, ".ovr.tmp") == 0) return true;
    }
    return false;
  }));
  write(".other.tif.12345.0badcafe.part.ovr.tmp", "x");
  write(".g.tif.12345.notatag.part.ovr.tmp", "x");
  const run_result r = run({"h.txt", "6", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.1", "init_value=2",
                            "tif=g.tif"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> left = folder_entries(folder);
  EXPECT_EQ(std::count(left.begin(), left.end(), scratch), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), temporary), 0);
  EXPECT_EQ(left.size(), 7U) << ::testing::PrintToString(left);  // g.tif, g.txt, h.txt, the two of other forms and the live run's two files
  std::string out;
  EXPECT_EQ(finish_run(live, out), 0);
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{".g.tif.12345.notatag.part.ovr.tmp",
                                                              ".other.tif.12345.0badcafe.part.ovr.tmp", "g.tif",
                                                              "g.txt", "h.txt"}));
}

}  // namespace
