// End-to-end: synthesis=embedding and modes=. Refusals before any file,
// the default field's bytes kept, one file (and copies) for every thread
// count, conditioning on data, the warning of a torus that stays
// indefinite, and the embedding's memory failure.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "binary_run_test.h"
#include "shell_command.h"

namespace {

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class Embedding : public binary_run_test {};

TEST_F(Embedding, BadWordsAreRefusedBeforeAnyFile) {
  const struct {
    std::string word;
    std::string message;
  } table[] = {
      {"synthesis=fft", "synthesis \"fft\" is unknown: spectral or embedding"},
      {"synthesis=EMBEDDING", "synthesis \"EMBEDDING\" is unknown: spectral or embedding"},
      {"modes=0", "modes \"0\" is not a whole number from 1 to 16777216"},
      {"modes=-3", "modes \"-3\" is not a whole number from 1 to 16777216"},
      {"modes=1e3", "modes \"1e3\" is not a whole number from 1 to 16777216"},
      {"modes=2.5", "modes \"2.5\" is not a whole number from 1 to 16777216"},
      {"modes=many", "modes \"many\" is not a whole number from 1 to 16777216"},
      {"modes=16777217", "modes \"16777217\" is not a whole number from 1 to 16777216"},
  };
  for (const auto& c : table) {
    const run_result r = run({"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2", c.word, "esri=g.asc"});
    EXPECT_EQ(r.out, banner + "argc: 14\n" + c.message + "\n") << c.word;
    EXPECT_EQ(r.status, 1) << c.word;
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{}) << c.word;
  }
}

// modes= with the default count, and synthesis=spectral, are the default
// field byte for byte; another count is another field at the same lengths.
TEST_F(Embedding, DefaultModesAndSpectralKeepTheBytes) {
  const std::vector<std::string> example = {"g.txt", "3", "2", "0", "0", "1", "-9999", "0", "1", "0.1", "0.2",
                                            "init_value=1"};
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"modes=500"}, {"synthesis=spectral"}, {"modes=500", "synthesis=spectral"}}) {
    const run_result r = run(with(example, words));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path("g.txt")), worked_example_file) << words[0];
  }
  const run_result more = run(with(example, {"modes=5000"}));
  EXPECT_EQ(more.status, 0);
  EXPECT_EQ(more.out, banner + "argc: 14\n..\n..");
  EXPECT_NE(read_file(path("g.txt")), worked_example_file);
  // Conditioning takes the same count.
  write("d.csv", "x,y,value\n1.5,0.5,2.25\n");
  const run_result conditioned = run(with(example, {"modes=37", "data=d.csv", "model=exponential"}));
  ASSERT_EQ(conditioned.status, 0) << conditioned.out;
  EXPECT_EQ(cell_texts(read_file(path("g.txt")))[1][1], "2.25");
}

// The file and its copies do not depend on the thread count; the console
// shows a dot per row twice; modes=, method= and kernel= say they do
// nothing here.
TEST_F(Embedding, OneFileAndCopiesForEveryThreadCount) {
  const std::vector<std::string> words = {"g.txt", "57", "41", "1000", "2000", "25", "-9999", "1", "0.5", "300", "120",
                                          "init_value=8", "synthesis=embedding", "model=matern", "nu=0.7",
                                          "angle=-35", "units=map", "cm_log=1", "esri=g.asc", "png=g.png"};
  std::string file;
  std::string copy;
  std::string picture;
  for (const char* threads : {"threads=1", "threads=2", "threads=3"}) {
    const run_result r = run(with(words, {threads}));
    ASSERT_EQ(r.status, 0) << threads << r.out;
    EXPECT_EQ(r.out, banner + "argc: 22\n" + std::string(41, '.') + "\n" + std::string(41, '.'));
    EXPECT_EQ(r.err, "");
    if (file.empty()) {
      file = read_file(path("g.txt"));
      copy = read_file(path("g.asc"));
      picture = read_file(path("g.png"));
      continue;
    }
    EXPECT_TRUE(read_file(path("g.txt")) == file) << threads;
    EXPECT_TRUE(read_file(path("g.asc")) == copy) << threads;
    EXPECT_TRUE(read_file(path("g.png")) == picture) << threads;
  }
  const auto cells = cell_texts(file);
  ASSERT_EQ(cells.size(), 41U);
  ASSERT_EQ(cells[0].size(), 57U);
  for (const auto& row : cells) {
    for (const std::string& cell : row) ASSERT_GT(std::stod(cell), 0.0);  // powers of ten
  }
  // Another seed, another field; the seeds of one field as with the
  // spectral field (init_value=-8 and 8 alike).
  run(with(words, {"init_value=9"}));
  EXPECT_FALSE(read_file(path("g.txt")) == file);
  run(with(words, {"init_value=-8"}));
  EXPECT_TRUE(read_file(path("g.txt")) == file);
  const std::vector<std::string> small = {"g.txt", "5", "4", "0", "0", "1", "-9999", "0", "1", "3", "3",
                                          "units=map", "synthesis=embedding"};
  run(with(small, {"init_value=0"}));
  const std::string zero = read_file(path("g.txt"));
  run(with(small, {"init_value=1"}));
  EXPECT_EQ(read_file(path("g.txt")), zero);
  const run_result ignored = run(with(words, {"modes=900", "method=direct"}));
  EXPECT_EQ(ignored.err,
            "warning: modes= is used by synthesis=spectral only\n"
            "warning: method= and kernel= are used by synthesis=spectral only\n");
  EXPECT_TRUE(read_file(path("g.txt")) == file);
}

// Data at cell centres are the cells' values, for every thread count; a
// datum outside the grid widens the embedded window, not the file.
TEST_F(Embedding, ConditionedFieldPassesThroughTheData) {
  require_gdal();
  write("d.csv",
        "x,y,value\n"
        "1137.5,2362.5,3.25\n"
        "1762.5,2062.5,0.5\n"
        "1987.5,2487.5,1.75\n"
        "1400,2200,2.0\n"
        "900,2600,1.0\n");
  std::string reference;
  for (const char* threads : {"threads=1", "threads=2"}) {
    const run_result r = run({"g.txt", "40", "20", "1000", "2000", "25", "-9999", "1", "0.8", "200", "100",
                              "init_value=5", "units=map", "data=d.csv", "model=exponential", "angle=30",
                              "synthesis=embedding", threads});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string file = read_file(path("g.txt"));
    const auto cells = cell_texts(file);
    ASSERT_EQ(cells.size(), 20U);
    ASSERT_EQ(cells[0].size(), 40U);
    EXPECT_EQ(cells[5][5], "3.25");
    EXPECT_EQ(cells[17][30], "0.5");
    EXPECT_EQ(cells[0][39], "1.75");
    if (reference.empty()) reference = file;
    EXPECT_TRUE(file == reference) << threads;
  }
}

// The nugget alone is white noise on the torus too: neighbours are
// uncorrelated (the classic law of the same lengths, 3 cells, would give
// some 0.97) and every cell has the field's spread.
TEST_F(Embedding, TheNuggetAloneIsWhiteNoise) {
  const run_result r = run({"g.txt", "60", "40", "0", "0", "10", "-9999", "0", "1", "30", "30", "init_value=3",
                            "model=nugget", "units=map", "synthesis=embedding"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const auto cells = cell_texts(read_file(path("g.txt")));
  ASSERT_EQ(cells.size(), 40U);
  double sum = 0.0;
  double squares = 0.0;
  double east = 0.0;
  int pairs = 0;
  for (const auto& row : cells) {
    ASSERT_EQ(row.size(), 60U);
    for (std::size_t c = 0; c < row.size(); ++c) {
      const double v = std::stod(row[c]);
      sum += v;
      squares += v * v;
      if (c + 1 < row.size()) {
        east += v * std::stod(row[c + 1]);
        ++pairs;
      }
    }
  }
  const double n = 2400.0;
  const double variance = squares / n - (sum / n) * (sum / n);
  // 2400 cells: standard errors of some 0.03 for the variance and 0.02
  // for the neighbours' correlation.
  EXPECT_NEAR(variance, 1.0, 0.15);
  EXPECT_LT(std::fabs(east / pairs / variance), 0.1);
}

// Grids without cells take data as the spectral field does (the same
// file and console); a grid of one row or column passes through a datum at
// its cell's centre, one in the grid and one beyond it.
TEST_F(Embedding, ConditionedGridsOfNoCellsOrOneRowOrColumn) {
  write("d.csv", "x,y,value\n5,35,1.5\n17,9,0.25\n");
  const struct {
    const char* ncols;
    const char* nrows;
  } grids[] = {{"0", "5"}, {"5", "0"}, {"0", "0"}, {"1", "6"}, {"6", "1"}};
  for (const auto& g : grids) {
    const std::vector<std::string> words = {"g.txt", g.ncols, g.nrows, "0", "0", "10", "-9999", "1", ".5", "4",
                                            "3", "init_value=3", "data=d.csv"};
    const run_result spectral = run(with(words, {"synthesis=spectral"}));
    ASSERT_EQ(spectral.status, 0) << spectral.out;
    const std::string spectral_file = read_file(path("g.txt"));
    const run_result r = run(with(words, {"synthesis=embedding"}));
    ASSERT_EQ(r.status, 0) << g.ncols << " x " << g.nrows << r.out << r.err;
    EXPECT_EQ(r.out, spectral.out) << g.ncols << " x " << g.nrows;
    const std::string file = read_file(path("g.txt"));
    if (std::string(g.ncols) == "0" || std::string(g.nrows) == "0") {
      EXPECT_EQ(file, spectral_file) << g.ncols << " x " << g.nrows;
      continue;
    }
    const auto cells = cell_texts(file);
    if (std::string(g.ncols) == "1") {
      ASSERT_EQ(cells.size(), 6U);
      EXPECT_EQ(cells[2][0], "1.5");
    } else {
      ASSERT_EQ(cells.size(), 1U);
      ASSERT_EQ(cells[0].size(), 6U);
    }
  }
}

TEST_F(Embedding, AnIndefiniteTorusIsToldOnStandardError) {
  // The classic law falls off like 1/h: no torus is nonnegative definite.
  const run_result r =
      run({"g.txt", "30", "20", "0", "0", "1", "-9999", "0", "1", "8", "8", "units=map", "synthesis=embedding"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("seed: init_value=", 0), 0U) << r.err;
  EXPECT_NE(r.err.find("\nwarning: synthesis=embedding: the circulant embedding of "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("its negative eigenvalues are set to 0, a share of "), std::string::npos) << r.err;
  EXPECT_EQ(cell_texts(read_file(path("g.txt"))).size(), 20U);
}

#ifndef RANDGRID_SANITIZED  // the sanitizers reserve more address space than any limit here allows
TEST_F(Embedding, MemoryForTheEmbeddingFailsWithItsOwnMessage) {
  // The grid, 32 MB, fits; the torus of 4000 x 4000 cells, 128 MB, does not.
  std::system(("echo old > '" + path("g.txt") + "'").c_str());
  run_options options;
  options.address_space = 160LL << 20;
  const run_result r = run({"g.txt", "2000", "2000", "0", "0", "1", "-9999", "0", "1", "16", "16", "units=map",
                            "model=exponential", "synthesis=embedding", "threads=1", "init_value=3"},
                           options);
  EXPECT_EQ(r.out, banner +
                       "argc: 17\nmemory allocation error in embedded_grid(): the circulant embedding of 4000 x 4000 "
                       "cells needs 128 MB\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(path("g.txt")), "old\n");
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"g.txt"});
}
#endif

}  // namespace
