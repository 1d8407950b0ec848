/*
 * Turns the ensemble words' raw texts from optional_settings into an ensemble_choice and builds
 * each realization's numbered file name. read_ensemble_choice first resets the choice, then checks
 * each given text in turn, then settles how the words combine. Without realizations= the choice is
 * reset again, and a warning names any words that do nothing. sd= needs two realizations, and a
 * choice that writes nothing is refused. The first refusal met is returned, and no later check
 * runs.
 */
#include "cli/ensemble_words.h"

#include <cmath>
#include <cstdio>

#include "cli/number_conversion.h"
#include "cli/printable_path.h"

namespace {

std::string refusal(const char* what, const std::string& value, const char* reason) {
  return std::string(what) + " \"" + printable_path(value) + "\" " + reason + "\n";
}

}  // namespace

std::string read_ensemble_choice(const optional_settings& settings, ensemble_choice& choice, std::string& warnings) {
  choice = ensemble_choice{};
  if (!settings.realizations_text.empty()) {
    const char* end = nullptr;
    // read_integer saturates rather than wrapping, so a huge count stays positive;
    // is_entire_number refuses trailing text such as "5x", and k < 1 refuses 0 and negatives.
    const int32_t k = read_integer(settings.realizations_text.c_str(), &end);
    if (!is_entire_number(settings.realizations_text.c_str(), end) || k < 1) {
      return refusal("realizations", settings.realizations_text, "is not a whole number from 1 on");
    }
    choice.realizations = k;
  }
  if (!settings.grids_text.empty()) {
    if (settings.grids_text != "0" && settings.grids_text != "1") {
      return refusal("grids", settings.grids_text, "is neither 0 nor 1");
    }
    choice.grids = settings.grids_text == "1";
  }
  choice.mean_path = settings.mean_path;
  choice.sd_path = settings.sd_path;
  choice.stack_path = settings.stack_path;
  if (!settings.exceed_text.empty()) {
    // The threshold is the text before the first colon: a path may hold
    // colons of its own.
    const std::size_t colon = settings.exceed_text.find(':');
    const std::string number = settings.exceed_text.substr(0, colon);
    const char* end = nullptr;
    choice.threshold = read_real(number.c_str(), &end);
    // npos means no colon at all; colon + 1 == size means an empty path ("2.5:"); an empty number
    // (":out.asc") fails is_entire_number; "1e999" reads as inf and fails isfinite.
    if (colon == std::string::npos || colon + 1 == settings.exceed_text.size() || !is_entire_number(number.c_str(), end) ||
        !std::isfinite(choice.threshold)) {
      return refusal("exceed", settings.exceed_text, "is not <threshold>:<path> with a finite threshold");
    }
    choice.exceed_path = settings.exceed_text.substr(colon + 1);
  }
  if (choice.realizations == 0) {
    if (!settings.grids_text.empty() || !choice.mean_path.empty() || !choice.sd_path.empty() ||
        !choice.exceed_path.empty() || !choice.stack_path.empty()) {
      warnings += "warning: grids=, mean=, sd=, exceed= and stack= are ignored without realizations=\n";
    }
    // The reset drops the paths and threshold read above, so callers see exactly the single-field
    // choice.
    choice = ensemble_choice{};
    return {};
  }
  if (!choice.sd_path.empty() && choice.realizations < 2) {
    return refusal("sd", choice.sd_path, "needs realizations=2 or more: one field has no spread");
  }
  if (!choice.grids && choice.mean_path.empty() && choice.sd_path.empty() && choice.exceed_path.empty() &&
      choice.stack_path.empty()) {
    return "grids=0 asks for no grid files, and no mean=, sd=, exceed= or stack= is given: nothing to write\n";
  }
  return {};
}

// Example: K = 12 gives width 2, so i = 7 becomes "_07" and i = 12 becomes "_12".
std::string numbered_path(const std::string& path, int32_t i, int32_t count) {
  const int width = static_cast<int>(std::to_string(count).size());
  char number[32];
  std::snprintf(number, sizeof number, "_%0*d", width, static_cast<int>(i));
  const std::size_t name = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const std::size_t dot = path.rfind('.');
  // A dot that starts the name (".field") begins no extension.
  if (dot == std::string::npos || dot <= name) return path + number;
  // Only the last dot counts: "a.tar.gz" becomes "a.tar_07.gz".
  return path.substr(0, dot) + number + path.substr(dot);
}
