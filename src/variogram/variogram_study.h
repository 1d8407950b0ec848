// The whole study of a set of measured values, as randgrid-variogram and
// the Python module make it: the empirical variogram, each candidate model
// fitted and cross-validated, and the best of them chosen; and the words
// that give randgrid the chosen model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "field/modes/covariance_model.h"
#include "variogram/cross_validation.h"
#include "variogram/exact_variogram.h"
#include "variogram/lag_cells.h"
#include "variogram/lag_classes.h"
#include "variogram/point_lattice.h"
#include "variogram/variogram_fit.h"

// The most data cross-validated at once: the covariance and its inverse
// factor are n^2 doubles each (800 MB apiece here), the work n^3.
inline constexpr std::size_t most_cross_validated = 10000;

// The most data whose pairs are all counted at their exact distances;
// above, the lag map counts them on a lattice.
inline constexpr std::size_t most_counted_exactly = 50000;

struct study_choices {
  double cutoff = 0.0;  // 0: 0.33333 of the bounding box's diagonal
  double width = 0.0;   // 0: the cutoff / 15
  std::vector<covariance_law> candidates{covariance_law::exponential, covariance_law::spherical,
                                         covariance_law::gaussian, covariance_law::matern};
  bool with_nugget = true;
  bool ordinary_kriging = false;
  bool cross_validation = true;
  bool anisotropy = false;  // fit geometric anisotropy over the lag cells
  int thread_count = 1;
  // The data's own lattice where they are a raster's cells (their lags are
  // then exact on the lattice), or none.
  const point_lattice* raster_lattice = nullptr;
};

struct studied_candidate {
  fitted_variogram fit;
  bool cross_validated = false;
  cross_validation_summary summary;
  std::vector<cross_validated_datum> data;  // one per cross-validated datum
};

struct variogram_study {
  lag_classes classes{};
  std::vector<variogram_class> empirical;
  int64_t pairs = 0;
  // Counted by the lag map: the lattice's node spacing and the most a lag
  // can be off (0: the data lie at the nodes).
  bool lag_map = false;
  double node_spacing = 0.0;
  double lag_error = 0.0;
  lag_cells cells;  // with anisotropy: every pair within the cutoff
  double mean = 0.0;  // the values' mean, the average of randgrid's words
  std::vector<std::size_t> cross_validated_data;  // the data's indices, in order
  std::vector<studied_candidate> candidates;     // those fitted
  std::size_t chosen = 0;
};

// The empirical variogram in study.classes (and with anisotropy the lag
// cells), by the exact count or, above most_counted_exactly points, by the
// lag map.
void count_pairs(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& values,
                 const study_choices& choices, variogram_study& study);

// Studies the values at (x, y). Returns the refusal's reason (one line
// without a line end, not naming the data), or nothing; each warning is one
// line with its line end.
std::string study_variogram(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& values,
                            const study_choices& choices, variogram_study& study, std::vector<std::string>& warnings);

// A number with digits significant digits, the same text whatever the
// locale; the shortest text that reads back as the same double.
std::string number_text(double value, int digits);
std::string exact_text(double value);

// The words after a grid's seven that give randgrid the model: average,
// stand.dev., the two lengths, the model word (the nugget's share of the
// sill to four decimals, the structure's the rest of 1), nu for matern,
// and units=map.
struct randgrid_model_words {
  std::string average;
  std::string stand_dev;
  std::string length_x;
  std::string length_y;
  std::string model;
  std::string nu;  // empty but for matern
  std::string angle;  // empty but for an anisotropic model
};
randgrid_model_words model_words(double average, const fitted_variogram& fit);
std::string words_line(const randgrid_model_words& words);
