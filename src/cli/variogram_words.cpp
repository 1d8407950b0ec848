/*
 * Reads randgrid-variogram's words into variogram_settings: words[0] is the data path, and each
 * later word is split at its first "=" into a keyword and a value. A usable value overwrites its
 * setting; an unusable one ends the reading at once with a refusal line, leaving the settings of
 * earlier words in place; a word without "=" or with an unknown keyword only adds a warning. The
 * width is compared with the cutoff only after every word is read.
 */
#include "cli/variogram_words.h"

#include <cmath>
#include <string_view>

#include "cli/nearest_keyword.h"
#include "cli/number_conversion.h"
#include "cli/printable_path.h"

namespace {

// Used only to suggest a keyword for an unknown word; when several are near, the first in this
// order is named.
constexpr std::string_view keywords[] = {"cutoff",          "width",   "model", "nugget", "kriging",
                                         "crossvalidation", "threads", "table", "cv",     "png",        "data_field",
                                         "cm_log",          "anisotropy"};

struct named_law {
  const char* name;
  covariance_law law;
};
// Maps model= names to laws, and back in law_name; the order also sets the order of the refusal's
// candidate list.
constexpr named_law candidate_laws[] = {{"exponential", covariance_law::exponential},
                                        {"spherical", covariance_law::spherical},
                                        {"gaussian", covariance_law::gaussian},
                                        {"matern", covariance_law::matern}};

// The value is escaped before quoting: refusal("width", "0", "is not ...") gives width "0" is not
// ... and a line end.
std::string refusal(std::string_view keyword, std::string_view value, std::string_view reason) {
  return std::string(keyword) + " \"" + printable_path(value) + "\" " + std::string(reason) + "\n";
}

// A distance: the whole text one finite number above 0.
bool read_distance(const std::string& text, double& value) {
  const char* end = nullptr;
  value = read_real(text.c_str(), &end);
  // Trailing text, infinities, NaN, 0 and negatives are all refused: "5km" and "-1" fail, "2.5"
  // passes.
  return is_entire_number(text.c_str(), end) && std::isfinite(value) && value > 0.0;
}

// 0 or 1, the whole text.
bool read_switch(const std::string& text, bool& value) {
  // Only the exact texts pass; " 1", "01" and "true" are refused.
  if (text != "0" && text != "1") return false;
  value = text == "1";
  return true;
}

std::string read_candidates(const std::string& text, std::vector<covariance_law>& laws) {
  // Cleared first, so a later model= word replaces an earlier list rather than adding to it.
  laws.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // An empty piece, from "model=" or a trailing comma, matches no name and is refused.
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const named_law* found = nullptr;
    for (const named_law& candidate : candidate_laws) {
      if (name == candidate.name) found = &candidate;
    }
    if (found == nullptr) {
      return refusal("model", text,
                     "names \"" + printable_path(name) + "\": the candidates are exponential, spherical, gaussian, matern");
    }
    bool repeated = false;
    // A repeated name is kept once, at its first place: "gaussian,exponential,gaussian" gives
    // gaussian, exponential.
    for (const covariance_law law : laws) repeated = repeated || law == found->law;
    if (!repeated) laws.push_back(found->law);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {};
}

}  // namespace

const char* law_name(covariance_law law) {
  for (const named_law& candidate : candidate_laws) {
    if (candidate.law == law) return candidate.name;
  }
  // Any law missing from candidate_laws is named "classic".
  return "classic";
}

std::string read_variogram_words(const std::vector<std::string>& words, variogram_settings& settings,
                                 std::vector<std::string>& warnings) {
  if (words.empty()) return "no data named\n";
  settings.data_path = words[0];
  std::string cutoff_text, width_text;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only the first "=" splits: "cutoff=1=2" has the value "1=2", which read_distance refuses.
    const std::size_t equals = word.find('=');
    const std::string keyword = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : word.substr(equals + 1);
    bool known = equals != std::string::npos;
    // A word without "=" sets nothing and falls through to the warning below.
    if (!known) {
    } else if (keyword == "cutoff") {
      if (!read_distance(value, settings.cutoff)) return refusal("cutoff", value, "is not a finite number above 0");
      // The texts as given are kept to quote them in the width-above-cutoff refusal.
      cutoff_text = value;
    } else if (keyword == "width") {
      if (!read_distance(value, settings.width)) return refusal("width", value, "is not a finite number above 0");
      width_text = value;
    } else if (keyword == "model") {
      if (std::string line = read_candidates(value, settings.candidates); !line.empty()) return line;
    } else if (keyword == "nugget") {
      if (!read_switch(value, settings.with_nugget)) return refusal("nugget", value, "is neither 0 nor 1");
    } else if (keyword == "crossvalidation") {
      if (!read_switch(value, settings.cross_validation)) {
        return refusal("crossvalidation", value, "is neither 0 nor 1");
      }
    } else if (keyword == "anisotropy") {
      if (!read_switch(value, settings.anisotropy)) return refusal("anisotropy", value, "is neither 0 nor 1");
    } else if (keyword == "cm_log") {
      if (!read_switch(value, settings.log_values)) return refusal("cm_log", value, "is neither 0 nor 1");
    } else if (keyword == "kriging") {
      if (value != "simple" && value != "ordinary") return refusal("kriging", value, "is unknown: simple or ordinary");
      settings.ordinary_kriging = value == "ordinary";
    } else if (keyword == "threads") {
      const char* end = nullptr;
      const int32_t count = read_integer(value.c_str(), &end);
      if (!is_entire_number(value.c_str(), end) || count < 1) {
        return refusal("threads", value, "is not a whole number from 1 on");
      }
      settings.thread_count = count;
    } else if (keyword == "table") {
      settings.table_path = value;
    } else if (keyword == "cv") {
      settings.cv_path = value;
    } else if (keyword == "png") {
      settings.png_path = value;
    } else if (keyword == "data_field") {
      // An empty data_field= restores the default column, "value".
      settings.data_field = value.empty() ? "value" : value;
    } else {
      known = false;
    }
    if (known) continue;
    std::string nearest;
    for (const std::string_view name : keywords) {
      // The suggestion adds the "=": a word near "width" gets "did you mean width=?".
      if (nearest.empty() && is_near_keyword(word_stem(word), name)) nearest = std::string(name) + "=";
    }
    warnings.push_back("warning: optional word \"" + printable_path(word) + "\" is unknown and ignored" +
                       (nearest.empty() ? std::string() : "; did you mean " + nearest + "?") + "\n");
  }
  // Checked after the loop so the order of cutoff= and width= does not matter; a cutoff of 0 means
  // none was given, and the check is skipped. cutoff=100 width=150 is refused, quoting both words'
  // texts.
  if (settings.cutoff > 0.0 && settings.width > settings.cutoff) {
    return refusal("width", width_text, "is above the cutoff \"" + printable_path(cutoff_text) + "\"");
  }
  return {};
}
