// The words that condition the field on measured data (data=,
// data_field=, kriging=), settled before any file is made: the points read,
// placed on the grid and fitted to the model.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/optional_words.h"
#include "cli/run_parameters.h"
#include "conditioning/conditioned_field.h"

// The grid's place for the points.
grid_place place_of(const run_parameters& p);

// Reads and fits the data of settings.data_path. Returns the refusal line
// ("...\n"), or nothing; conditioned tells whether there is anything to
// condition on (data= with no points gives warn a line and leaves the
// field as it is).
std::string prepare_measured_data(const run_parameters& p, const optional_settings& settings,
                                  const covariance_model& model, conditioning_plan& plan, bool& conditioned,
                                  const std::function<void(std::string_view)>& warn);
