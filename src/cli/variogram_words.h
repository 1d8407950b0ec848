// The words of randgrid-variogram: the data's path, then optional words,
// each "keyword=value" with the keyword at the start of the word; a later
// word wins. A word that matches no keyword gets a warning naming the
// keyword it was probably meant to be.
//   cutoff=<map units>   pairs farther apart do not count (default 0.33333
//                        of the data's bounding-box diagonal)
//   width=<map units>    the distance classes' width (default cutoff / 15)
//   model=<name>,...     the candidates: exponential, spherical, gaussian,
//                        matern (default all four)
//   nugget=0|1           fit a nugget (1, the default) or none
//   anisotropy=0|1       fit geometric anisotropy (two lengths and an
//                        angle) over the lag cells (0, the default: none)
//   kriging=simple|ordinary  the cross-validation's kriging
//   crossvalidation=0|1  cross-validate the candidates (1, the default)
//   threads=<n>          threads (default one per core)
//   table=<csv> cv=<csv> png=<path>  outputs
//   data_field=<name>    the values' column or field (default value)
//   cm_log=1             the values' base-10 logarithms are fitted
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "field/modes/covariance_model.h"

struct variogram_settings {
  std::string data_path;
  std::string data_field = "value";
  bool log_values = false;
  double cutoff = 0.0;  // 0: the default
  double width = 0.0;   // 0: the default
  std::vector<covariance_law> candidates{covariance_law::exponential, covariance_law::spherical,
                                         covariance_law::gaussian, covariance_law::matern};
  bool with_nugget = true;
  bool anisotropy = false;
  bool ordinary_kriging = false;
  bool cross_validation = true;
  int32_t thread_count = 0;  // 0: one per core
  std::string table_path;
  std::string cv_path;
  std::string png_path;
};

// Reads words (after the program's name; words[0] is the data). Returns
// the refusal line ("...\n") for a value that cannot be used, or nothing;
// warnings get one line each.
std::string read_variogram_words(const std::vector<std::string>& words, variogram_settings& settings,
                                 std::vector<std::string>& warnings);

// The name of a law as the words give it.
const char* law_name(covariance_law law);
