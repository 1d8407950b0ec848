// How often the separable synthesis hands a cell to the direct sum, per
// configuration, and what a bound that is too small would do: with the bound
// shrunk by a factor, the written texts are compared cell by cell with the
// direct sum's. Usage:
//   certification_stats                 fallback rates of the standard table
//   certification_stats shrink <f> [size ...]   texts differing with the bound times f
//   certification_stats models [size] [seeds]   fallback rates of each covariance model
//   certification_stats one <size> <corr> <mean> <sd>   the fallback rate of one grid
// A first word "separable" or "nufft" names the certified method (default:
// the one the cost model picks, per grid); "nufft:G" also the prefix
// transforms per row. THREADS in the environment sets the thread count
// (default 2).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "field/generate_field.h"
#include "field/grid_matrix.h"
#include "field/kernel_dispatch.h"
#include "digits/cell_rows.h"
#include "random/deviates.h"

namespace {

// One grid setting: the grid is size x size, corr is inverted before it reaches generate_field
// (0.05 becomes 20 for both directions), and sd, mean and cm_log make the cell_transform applied
// to the cells.
struct config {
  int32_t size;
  double corr;
  double mean;
  double sd;
  int32_t cm_log;
};

// Returns a newly allocated 1-based size x size matrix that the caller releases with
// free_matrix(grid, 1, size, 1, size). With the default seed of -1, every call starts the
// generator the same way, so two calls that differ only in options draw the same field.
double** synthesize(const config& c, const synthesis_options& options, int32_t seed = -1) {
  generator_state random_state{};
  uniform_deviate(random_state, seed);
  clear_cached_normal(random_state);
  // The progress dots go nowhere; the table keeps standard output.
  std::fflush(stdout);
  // The console descriptor is duplicated so that it can be restored after generation writes to
  // /dev/null.
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  double** grid = generate_field(nullptr, 1.0 / c.corr, 1.0 / c.corr, c.size, c.size, random_state, seed, options);
  // The flush pushes any text buffered during generation into /dev/null before descriptor 1 is
  // pointed back at the console.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(null);
  ::close(saved);
  return grid;
}

// Formats rows 1 to size, cells 1 to size, with the config's transform, giving one string per grid
// row. The strings hold the text a grid file would get, so comparing them compares what would be
// written.
std::vector<std::string> texts(double** grid, const config& c) {
  std::vector<std::string> rows;
  const cell_transform t{c.sd, c.mean, c.cm_log};
  for (int32_t r = 1; r <= c.size; ++r) {
    std::string text;
    transform_and_format_cells(grid[r], 1, c.size, t, text);
    rows.push_back(text);
  }
  return rows;
}

// Counts cells whose text differs. A cell is the text up to its tab. Both rows are walked in step,
// so if one row has fewer cells, the extra cells of the longer row are not counted. Only a's row
// count is used to index b.
int64_t differing_cells(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  int64_t count = 0;
  for (std::size_t r = 0; r < a.size(); ++r) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a[r].size() && j < b[r].size()) {
      const std::size_t ei = a[r].find('\t', i);
      const std::size_t ej = b[r].find('\t', j);
      // Two cells match only when their texts are equal in full, so "0.12" and "0.120" count as
      // differing.
      if (a[r].compare(i, ei - i, b[r], j, ej - j) != 0) ++count;
      i = ei + 1;
      j = ej + 1;
    }
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  // The separable kernels must exist, because every mode measures what the separable path hands
  // back to the direct sum.
  const kernel_variant& kernel = best_kernel_variant();
  if (kernel.separable == nullptr) {
    std::printf("no separable kernel on this processor\n");
    return 1;
  }
  synthesis_options options;
  options.kernel = kernel.kernel;
  options.separable = kernel.separable;
  options.thread_count = 2;
  // A THREADS value that is not a number parses as 0, and the count is then raised to 1.
  if (const char* threads = std::getenv("THREADS")) options.thread_count = std::max(1, std::atoi(threads));
  if (argc >= 2 && (std::string(argv[1]) == "separable" || std::string(argv[1]).starts_with("nufft"))) {
    options.certified = std::string(argv[1]) == "separable" ? certified_choice::separable : certified_choice::nufft;
    // The offset 6 skips "nufft:", so "nufft:4" sets nufft_groups to 4. A bare "nufft" keeps the
    // default groups.
    if (std::string(argv[1]).starts_with("nufft:")) options.nufft_groups = std::atoi(argv[1] + 6);
    std::printf("method %s\n", argv[1]);
    // The method word is consumed, so each mode below finds its own keyword in argv[1].
    --argc;
    ++argv;
  }

  if (argc >= 3 && std::string(argv[1]) == "shrink") {
    const double factor = std::atof(argv[2]);
    std::vector<int32_t> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    // Sizes default to 600 and 1000. Each size runs 3 corr values x 2 (mean, sd) pairs x 2 cm_log
    // values, which makes 12 rows.
    if (sizes.empty()) sizes = {600, 1000};
    std::printf("bound x %g, kernel %s\n%-6s %-7s %-10s %-6s %12s %12s %12s\n", factor, kernel.name, "size", "corr",
                "mean, sd", "cm_log", "cells", "refused", "differing");
    for (int32_t size : sizes) {
      for (double corr : {0.001, 0.05, 3.0}) {
        for (const auto& [mean, sd] : {std::pair{0.0, 1.0}, std::pair{5.0, 0.3}}) {
          for (int32_t cm_log : {0, 1}) {
            const config c{size, corr, mean, sd, cm_log};
            synthesis_options direct = options;
            // With no separable kernel, every cell comes from the direct sum, which gives the
            // reference text.
            direct.separable = nullptr;
            double** reference = synthesize(c, direct);
            certification_counts counts;
            synthesis_options shrunk = options;
            // The fast run gets the same transform that texts later applies, together with the
            // shrunken bound and the counters.
            shrunk.transform = cell_transform{sd, mean, cm_log};
            shrunk.bound_scale = factor;
            shrunk.counts = &counts;
            double** fast = synthesize(c, shrunk);
            const int64_t differing = differing_cells(texts(reference, c), texts(fast, c));
            // The mean is printed as an integer, and sd is cut to three characters: 0.3 prints as
            // "0.300000".substr(0, 3) = "0.3", so the pair shows as "5, 0.3".
            std::printf("%-6d %-7g %-10s %-6d %12lld %12lld %12lld\n", size, corr,
                        (std::to_string(static_cast<int>(mean)) + ", " + std::to_string(sd).substr(0, 3)).c_str(),
                        cm_log, static_cast<long long>(counts.cells.load()),
                        static_cast<long long>(counts.refused.load()), static_cast<long long>(differing));
            free_matrix(reference, 1, size, 1, size);
            free_matrix(fast, 1, size, 1, size);
          }
        }
      }
    }
    return 0;
  }

  if (argc >= 6 && std::string(argv[1]) == "one") {
    // A single grid is synthesized, with cm_log fixed at 0. Its counts are reported and the grid
    // itself is discarded.
    const config c{std::atoi(argv[2]), std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]), 0};
    certification_counts counts;
    synthesis_options o = options;
    o.transform = cell_transform{c.sd, c.mean, 0};
    o.counts = &counts;
    double** grid = synthesize(c, o);
    free_matrix(grid, 1, c.size, 1, c.size);
    // The lower limit of 1 keeps the percentages finite when no cell was certified or refused.
    const double cells = static_cast<double>(std::max<int64_t>(1, counts.cells.load()));
    std::printf("%d x %d corr %g mean %g sd %g: %lld cells certified or refused, %lld refused (%.3f%%); "
                "of the first bound's refusals %lld (%.3f%%) proven by the scattered products, %lld by the "
                "direct sum's own arguments\n",
                c.size, c.size, c.corr, c.mean, c.sd, static_cast<long long>(counts.cells.load()),
                static_cast<long long>(counts.refused.load()), 100.0 * static_cast<double>(counts.refused.load()) / cells,
                static_cast<long long>(counts.products.load()),
                100.0 * static_cast<double>(counts.products.load()) / cells,
                static_cast<long long>(counts.gaps.load()));
    return 0;
  }

  if (argc >= 2 && std::string(argv[1]) == "models") {
    // The size defaults to 1000 and the seed count to 5. Each of the 8 laws is run at 4 corr
    // values, with seeds 1 to seeds passed as their negatives.
    const int32_t size = argc >= 3 ? std::atoi(argv[2]) : 1000;
    const int32_t seeds = argc >= 4 ? std::atoi(argv[3]) : 5;
    std::printf("fallback rate of each model, angle 30, corr-length-y = corr-length-x / 2, %d x %d, (mean, sd) = "
                "(0, 1), kernel %s, seeds 1..%d: mean and largest over the seeds; 'whole' counts the seeds whose "
                "whole grid went to the direct sum\n",
                size, size, kernel.name, seeds);
    std::printf("%-18s %-7s %10s %10s %6s\n", "model", "corr-x", "mean", "largest", "whole");
    const struct {
      const char* name;
      covariance_law law;
      double nu;
    } laws[] = {{"classic", covariance_law::classic, 0},         {"gaussian", covariance_law::gaussian, 0},
                {"exponential", covariance_law::exponential, 0}, {"matern nu=0.2", covariance_law::matern, 0.2},
                {"matern nu=0.3", covariance_law::matern, 0.3},   {"matern nu=0.5", covariance_law::matern, 0.5},
                {"matern nu=1", covariance_law::matern, 1.0},     {"matern nu=2.5", covariance_law::matern, 2.5}};
    for (const auto& l : laws) {
      for (double corr : {0.001, 0.01, 0.05, 0.3}) {
        double sum = 0.0;
        double largest = 0.0;
        int whole = 0;
        for (int32_t s = 1; s <= seeds; ++s) {
          const config c{size, corr, 0.0, 1.0, 0};
          certification_counts counts;
          synthesis_options o = options;
          o.counts = &counts;
          // The x length is corr and the y length is corr / 2, at an angle of 30, matching the
          // printed header.
          o.model = covariance_model{l.law, l.nu, 30.0, false, 1.0, corr, corr / 2};
          double** grid = synthesize(c, o, -s);
          free_matrix(grid, 1, size, 1, size);
          const int64_t cells = counts.cells.load();
          // A grid with no counted cells went wholly to the direct sum. It is scored as a 100 %
          // fallback and also counted in whole.
          const double rate = cells == 0 ? 1.0 : static_cast<double>(counts.refused.load()) / static_cast<double>(cells);
          whole += cells == 0;
          sum += rate;
          largest = std::max(largest, rate);
        }
        // The mean is taken over all seeds, including those scored at 100 %.
        std::printf("%-18s %-7g %9.3f%% %9.3f%% %6d\n", l.name, corr, 100.0 * sum / seeds, 100.0 * largest, whole);
        // Each row is flushed at once, so results appear while the later, slower settings are
        // still running.
        std::fflush(stdout);
      }
    }
    return 0;
  }

  std::printf("fallback rate (cells recomputed by the direct sum), kernel %s, seed 1\n", kernel.name);
  std::printf("%-6s %-7s %-10s %-6s %12s %10s\n", "size", "corr", "mean, sd", "cm_log", "cells", "fallback");
  std::vector<int32_t> sizes;
  // Every remaining argument is read as a grid size. The defaults are 1000 and 2000, each run over
  // 5 corr values x 2 (mean, sd) pairs x 2 cm_log values.
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 2000};
  for (int32_t size : sizes) {
    for (double corr : {0.001, 0.01, 0.05, 0.3, 3.0}) {
      for (const auto& [mean, sd] : {std::pair{0.0, 1.0}, std::pair{5.0, 0.3}}) {
        for (int32_t cm_log : {0, 1}) {
          const config c{size, corr, mean, sd, cm_log};
          certification_counts counts;
          synthesis_options o = options;
          // The transform of the written cells goes into the options, so the fallback rate matches
          // the texts that setting would produce.
          o.transform = cell_transform{sd, mean, cm_log};
          o.counts = &counts;
          double** grid = synthesize(c, o);
          free_matrix(grid, 1, size, 1, size);
          std::printf("%-6d %-7g %-10s %-6d %12lld %9.3f%%\n", size, corr,
                      (std::to_string(static_cast<int>(mean)) + ", " + std::to_string(sd).substr(0, 3)).c_str(),
                      cm_log, static_cast<long long>(counts.cells.load()),
                      100.0 * static_cast<double>(counts.refused.load()) / static_cast<double>(counts.cells.load()));
        }
      }
    }
  }
  return 0;
}
