// A run of randgrid-variogram's words: the data read, their empirical
// variogram, each candidate model fitted and cross-validated, the table of
// candidates and the words that give randgrid the chosen model printed, and
// the outputs asked for written. Reports through its caller, as run_words.
#pragma once

#include <string>
#include <vector>

#include "library/run_words.h"

run_result run_variogram_words(const std::vector<std::string>& words, const run_callbacks& callbacks);
