// An ensemble: K realizations of one plan, realization i exactly the field
// of init_value=<s + i - 1>, with their copies and the summaries gathered
// as they stream by.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/ensemble_words.h"
#include "library/planned_field.h"
#include "library/run_outputs.h"

// The seed's positive form s: realization i draws with the seed of
// init_value=<s + i - 1>.
int64_t first_realization_seed(int32_t seed);

// Every output an ensemble makes, in the order it makes them.
std::vector<named_output> ensemble_outputs(const run_parameters& p, const std::vector<named_output>& copies,
                                           const ensemble_choice& ensemble);

// K realizations from one set-up (the model, the data's system and its far
// kernel), realization i exactly the field of init_value=<s + i - 1>: each
// grid file and its copies finished under its temporary name as it is
// made, the summaries gathered as the realizations stream by and written
// last, and every output put in place together at the end, so that a
// failure or a stop keeps every old file.
int run_ensemble(field_plan& plan, const ensemble_choice& ensemble, const std::vector<named_output>& copies,
                 const coordinate_system* crs);
