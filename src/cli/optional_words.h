// The optional words after the eleven positional ones, examined in order;
// a later word overrides an earlier one. For each word the first rule that
// matches applies:
//   1. starts with "threads=": the number of synthesis threads (from 1 on;
//      other values keep the default of all cores).
//   2. starts with "esri=": the rest of the word is the path of an Esri ASCII
//      grid copy of the final cells (an empty rest asks for none).
//   3. starts with "png=": the rest of the word is the path of a quick-look
//      picture of the final cells (an empty rest asks for none).
//   4. starts with "kernel=": the mode-sum variant to use, "avx512", "avx2",
//      "sse2" or "scalar" (the reference), for comparisons and benchmarks;
//      by default the widest one the processor supports.
//   5. starts with "method=": how the sums are computed, "direct" (one
//      cosine per cell and mode) or "separable" (the certified product, the
//      same file); by default separable where the kernel has that form.
//   6. starts with "model=": the covariance model, "classic" (the
//      original field, the default), "gaussian", "exponential" or "matern".
//   7. starts with "nu=": the smoothness of the matern model (default 1).
//   8. starts with "angle=": the direction of corr-length-x in degrees,
//      counterclockwise from east (default 0).
//   9. starts with "units=": "map" gives the correlation lengths in the
//      units of cs.
//  10. contains "init_value": the integer after the word's first "=" becomes
//      the seed, made negative when positive (0 stays 0). A word without any
//      "=" carries no number and leaves the seed as it was.
//  11. contains "cm_log=1": results are base-10 logarithms.
//  12. contains "cm_log=0": they are not.
//  13. anything else is ignored without a word.
// Keywords 10-12 match case-sensitively anywhere in the word; rules 1-9 come
// first, so a path may hold any text. The values of rules 6-9 are read, and
// refused when unusable, by read_covariance_model.
#pragma once

#include <cstdint>
#include <string>

#include "field/covariance_model.h"

struct optional_settings {
  int32_t seed = 0;
  bool seed_given = false;    // an init_value word set the seed
  int32_t cm_log = 0;
  int32_t thread_count = 0;  // 0: one per core
  std::string esri_path;     // empty: no Esri ASCII grid
  std::string png_path;      // empty: no picture
  std::string kernel_name;   // empty: the widest supported
  std::string method_name;   // empty: separable where the kernel allows it
  // The covariance words as given; empty: not given.
  std::string model_name;
  std::string nu_text;
  std::string angle_text;
  std::string units_name;
};

// Applies one optional word to the settings.
void apply_optional_word(const char* word, optional_settings& settings);

// Fills model's law, nu, angle and units from the settings. Returns the
// refusal line for a value that cannot be used (an unknown model or units,
// nu not a finite number of least_matern_nu or more, an angle that is not a
// finite number), or nothing. Numbers are read whole, white space around
// them aside: "nu=1.5x" is refused.
std::string read_covariance_model(const optional_settings& settings, covariance_model& model);
