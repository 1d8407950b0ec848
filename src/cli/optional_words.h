// The optional words after the eleven positional ones, examined in order;
// a later word overrides an earlier one. For each word the first rule that
// matches applies:
//   1. starts with "threads=": the number of synthesis threads (from 1 on;
//      other values keep the default of all cores).
//   2. starts with "esri=": the rest of the word is the path of an Esri ASCII
//      grid copy of the final cells (an empty rest asks for none).
//   3. starts with "png=": the rest of the word is the path of a quick-look
//      picture of the final cells (an empty rest asks for none).
//   4. starts with "tif=": the rest of the word is the path of a GeoTIFF
//      copy of the final cells (an empty rest asks for none).
//   5. starts with "crs=": the rest of the word is the coordinate system of
//      the GeoTIFF and Esri copies (an empty rest asks for none).
//   6. starts with "kernel=": the mode-sum variant to use, "avx512", "avx2",
//      "sse2" or "scalar" (the reference), for comparisons and benchmarks;
//      by default the widest one the processor supports.
//   7. starts with "method=": how the sums are computed, "direct" (one
//      cosine per cell and mode) or "separable" (the certified product, the
//      same file); by default separable where the kernel has that form.
//   8. contains "init_value": the integer after the word's first "=" becomes
//      the seed, made negative when positive (0 stays 0). A word without any
//      "=" carries no number and leaves the seed as it was.
//   9. contains "cm_log=1": results are base-10 logarithms.
//  10. contains "cm_log=0": they are not.
//  11. anything else is ignored without a word.
// Keywords 8-10 match case-sensitively anywhere in the word; rules 1-7 come
// first, so a path may hold any text.
#pragma once

#include <cstdint>
#include <string>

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
};

// Applies one optional word to the settings.
void apply_optional_word(const char* word, optional_settings& settings);
