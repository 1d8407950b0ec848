// The words of an ensemble: realizations=<K> draws K fields from one set-up,
// realization i with the seed of init_value=<s + i - 1> (s the seed's
// positive form), each written under its own numbered names unless grids=0;
// mean=, sd= and exceed=<threshold>:<path> summarise them cell by cell,
// and stack= holds them all in one file.
#pragma once

#include <cstdint>
#include <string>

#include "cli/optional_words.h"

struct ensemble_choice {
  int32_t realizations = 0;  // 0: a single field, as without the words
  bool grids = true;         // write each realization's grid file and copies
  std::string mean_path;
  std::string sd_path;
  double threshold = 0.0;
  std::string exceed_path;   // empty: no exceedance
  std::string stack_path;    // every realization in one file; empty: none
};

// Reads the words' values; returns the refusal line ("...\n") or nothing,
// and warnings (each a line) for words that do nothing without
// realizations=.
std::string read_ensemble_choice(const optional_settings& settings, ensemble_choice& choice, std::string& warnings);

// The name of realization i of K: its number, zero-padded to K's digits,
// inserted before the extension of the file's name ("field.txt" ->
// "field_07.txt" for K = 12), or appended where the name has none.
std::string numbered_path(const std::string& path, int32_t i, int32_t count);
