// The optional words after the eleven positional ones, examined in order;
// a later word overrides an earlier one. Each word is applied by the first
// keyword of optional_keywords that it holds, where that keyword must be:
// at the start of the word for the keywords that take the rest of the word
// (a number, a name, a path: "esri=init_value_runs/f.asc" names a copy),
// anywhere in it for init_value and cm_log=. Keywords match case-sensitively.
//   threads=<n>   the number of synthesis threads (from 1 on; other values
//                 keep the default of all cores).
//   esri=<path>   an Esri ASCII grid copy of the final cells (an empty rest
//                 asks for none).
//   png=<path>    a quick-look picture of the final cells (likewise).
//   tif=<path>    a GeoTIFF copy of the final cells (likewise).
//   crs=<text>    the coordinate system of the GeoTIFF and Esri copies (an
//                 empty rest asks for none).
//   kernel=<name> the mode-sum variant, "avx512", "avx2", "sse2" or "scalar"
//                 (the reference), for comparisons and benchmarks; by
//                 default the widest one the processor supports.
//   method=<name> how the sums are computed, "direct" (one cosine per cell
//                 and mode) or "separable" (the certified product, the same
//                 file); by default separable where the kernel has it.
//   model=<name>  the covariance model, "classic" (the original field, the
//                 default), "gaussian", "exponential" or "matern".
//   nu=<nu>       the smoothness of the matern model (default 1).
//   angle=<deg>   the direction of corr-length-x in degrees, counterclockwise
//                 from east (default 0).
//   units=map     the correlation lengths in the units of cs.
//   synthesis=<name> how the field is made: "spectral" (the sum of random
//                 modes, the default) or "embedding" (circulant embedding,
//                 exact at the cell centres).
//   modes=<n>     the number of modes of the spectral field.
//   data=<path>   measured values at points to condition the field on.
//   data_field=<name> the field (column) of the values, "value" by default.
//   kriging=<name> "simple" (the known mean, the default) or "ordinary".
//   kriged=<path> the kriging estimate of the data, as a grid file.
//   kriged_sd=<path> the kriging standard deviation, as a grid file.
//   init_value    the integer after the word's first "=" becomes the seed,
//                 made negative when positive (0 stays 0). A word without
//                 any "=" carries no number and leaves the seed as it was.
//   cm_log=1      results are base-10 logarithms; cm_log=0: they are not.
// A word that does nothing gets a warning: one that holds no keyword (with
// the keyword it was probably meant to be, when one is close), an
// init_value word without "=" ("init_value:5"), and a cm_log= word that
// holds neither cm_log=1 nor cm_log=0.
// The values of model=, nu=, angle= and units= are read, and refused when
// unusable, by read_covariance_model.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "field/modes/covariance_model.h"

struct optional_settings {
  int32_t seed = 0;
  bool seed_given = false;    // an init_value word set the seed
  int32_t cm_log = 0;
  int32_t thread_count = 0;  // 0: one per core
  std::string esri_path;     // empty: no Esri ASCII grid
  std::string png_path;      // empty: no picture
  std::string tif_path;      // empty: no GeoTIFF
  std::string crs;           // empty: no coordinate system
  std::string kernel_name;   // empty: the widest supported
  std::string method_name;   // empty: separable where the kernel allows it
  // The covariance words as given; empty: not given.
  std::string model_name;
  std::string nu_text;
  std::string angle_text;
  std::string units_name;
  // How the field is made; empty: not given.
  std::string synthesis_name;
  std::string modes_text;
  // Conditioning on measured data; empty: not given.
  std::string data_path;
  std::string data_field;
  std::string kriging_name;
  std::string kriged_path;
  std::string kriged_sd_path;
  // An ensemble; empty: not given.
  std::string realizations_text;
  std::string grids_text;
  std::string mean_path;
  std::string sd_path;
  std::string exceed_text;
  std::string stack_path;       // stack=: every realization in one NetCDF or multi-band GeoTIFF
};

// Where a keyword must stand in a word.
enum class keyword_place { word_start, anywhere };

struct optional_keyword {
  std::string_view text;  // what the word must hold: "threads=", "init_value", "cm_log=1"
  keyword_place place;
  // Applies a word that holds the keyword; after is the word past the
  // keyword's first occurrence. Returns the text of a warning (without
  // "warning: " and the line end) when the word does nothing after all.
  std::string (*apply)(const char* word, const char* after, optional_settings& settings);
  // Other names users give this setting, space-separated: a word named so
  // is pointed to this keyword ("seed=5" to init_value=).
  std::string_view also_called = "";
};

// Every keyword the optional words know, in the order they are tried.
std::span<const optional_keyword> optional_keywords();

// Applies one optional word to the settings. Returns a warning line
// ("warning: ...\n") when the word does nothing, else an empty string; the
// settings are then unchanged.
std::string apply_optional_word(const char* word, optional_settings& settings);

enum class synthesis_kind { spectral, embedding };

// The most modes= takes: 2^24, for which the error bounds of the certified
// sums are still exact in their integer steps, and already some 10^11 terms
// on a grid of 100 x 100.
inline constexpr int32_t most_modes = 16777216;

struct synthesis_choice {
  synthesis_kind kind = synthesis_kind::spectral;
  int32_t mode_count = 0;  // 0: the default, N = max(ncols, nrows, 500)
};

// Reads synthesis= and modes=. Returns the refusal line for an unknown
// synthesis or a modes= that is not a whole number from 1 to most_modes,
// or nothing.
std::string read_synthesis_choice(const optional_settings& settings, synthesis_choice& choice);

// Fills model's law, nu, angle and units from the settings. Returns the
// refusal line for a value that cannot be used (an unknown model or units,
// nu not a finite number of least_matern_nu or more, an angle that is not a
// finite number), or nothing. Numbers are read whole, white space around
// them aside: "nu=1.5x" is refused.
std::string read_covariance_model(const optional_settings& settings, covariance_model& model);
