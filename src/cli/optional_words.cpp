/*
 * Reads the optional command-line words into optional_settings, then turns some of the stored
 * texts into a covariance model and a synthesis choice. apply_optional_word tries each entry of
 * the keywords table in order, matching at the word's start or anywhere in it. It hands the word
 * and the text after the match to that entry's handler. A handler returns a warning text or
 * nothing, and apply_optional_word wraps any warning as a "warning: ...\n" line.
 * read_covariance_model and read_synthesis_choice read the texts the handlers stored and return a
 * refusal line or nothing.
 */
#include "cli/optional_words.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "cli/nearest_keyword.h"
#include "cli/number_conversion.h"
#include "cli/printable_path.h"

namespace {

// The keyword's name as a user types it, without "=" and what follows.
std::string_view keyword_name(std::string_view text) { return text.substr(0, text.find('=')); }

// A keyword whose value is the rest of the word, taken as it is.
template <std::string optional_settings::*field>
std::string take_text(const char*, const char* after, optional_settings& settings) {
  // The value is copied whole, colons and further "=" included; "esri=" alone stores an empty
  // text.
  settings.*field = after;
  return {};
}

std::string take_threads(const char*, const char* after, optional_settings& settings) {
  // read_integer is lenient: "threads=4x" reads 4, while "threads=abc" reads 0 and, like any value
  // below 1, stores 0.
  const int32_t n = read_integer(after);
  settings.thread_count = n >= 1 ? n : 0;
  return {};
}

std::string take_seed(const char* word, const char*, optional_settings& settings) {
  // The first "=" anywhere in the word, not necessarily the keyword's own.
  const char* equals = std::strchr(word, '=');
  if (equals == nullptr) return "optional word \"" + printable_path(word) + "\" has no \"=\"; the seed stays as it was";
  const int32_t v = read_integer(equals + 1);
  // The stored seed is never positive: "init_value=5" and "init_value=-5" both store -5, and 0
  // stays 0.
  settings.seed = v > 0 ? -v : v;
  settings.seed_given = true;
  return {};
}

template <int32_t value>
std::string take_cm_log(const char*, const char*, optional_settings& settings) {
  // The entry's template argument decides the value, so each of cm_log=1 and cm_log=0 has its own
  // handler.
  settings.cm_log = value;
  return {};
}

std::string refuse_cm_log(const char* word, const char*, optional_settings& settings) {
  // The shown value is whatever an earlier cm_log word set, or the default.
  return "optional word \"" + printable_path(word) + "\" is neither cm_log=0 nor cm_log=1; cm_log stays " +
         std::to_string(settings.cm_log);
}

// The first keyword that holds a word wins: the keywords that take the rest
// of the word come first, so that a path may hold any text.
constexpr optional_keyword keywords[] = {
    {"threads=", keyword_place::word_start, take_threads},
    {"esri=", keyword_place::word_start, take_text<&optional_settings::esri_path>},
    {"png=", keyword_place::word_start, take_text<&optional_settings::png_path>},
    {"tif=", keyword_place::word_start, take_text<&optional_settings::tif_path>, "tiff geotiff"},
    {"crs=", keyword_place::word_start, take_text<&optional_settings::crs>, "srs epsg"},
    {"kernel=", keyword_place::word_start, take_text<&optional_settings::kernel_name>},
    {"method=", keyword_place::word_start, take_text<&optional_settings::method_name>},
    {"model=", keyword_place::word_start, take_text<&optional_settings::model_name>},
    {"nu=", keyword_place::word_start, take_text<&optional_settings::nu_text>},
    {"angle=", keyword_place::word_start, take_text<&optional_settings::angle_text>},
    {"units=", keyword_place::word_start, take_text<&optional_settings::units_name>},
    {"synthesis=", keyword_place::word_start, take_text<&optional_settings::synthesis_name>},
    {"modes=", keyword_place::word_start, take_text<&optional_settings::modes_text>},
    {"data=", keyword_place::word_start, take_text<&optional_settings::data_path>, "points"},
    {"data_field=", keyword_place::word_start, take_text<&optional_settings::data_field>},
    {"kriging=", keyword_place::word_start, take_text<&optional_settings::kriging_name>},
    {"kriged=", keyword_place::word_start, take_text<&optional_settings::kriged_path>},
    {"kriged_sd=", keyword_place::word_start, take_text<&optional_settings::kriged_sd_path>},
    {"realizations=", keyword_place::word_start, take_text<&optional_settings::realizations_text>, "nsim"},
    {"grids=", keyword_place::word_start, take_text<&optional_settings::grids_text>},
    {"mean=", keyword_place::word_start, take_text<&optional_settings::mean_path>},
    {"sd=", keyword_place::word_start, take_text<&optional_settings::sd_path>},
    {"exceed=", keyword_place::word_start, take_text<&optional_settings::exceed_text>},
    {"stack=", keyword_place::word_start, take_text<&optional_settings::stack_path>},
    {"init_value", keyword_place::anywhere, take_seed, "seed"},
    {"cm_log=1", keyword_place::anywhere, take_cm_log<1>, "log"},
    {"cm_log=0", keyword_place::anywhere, take_cm_log<0>},
    {"cm_log=", keyword_place::anywhere, refuse_cm_log},
};

// Where the keyword stands in the word, or null.
const char* find_keyword(const char* word, const optional_keyword& keyword) {
  const std::string text(keyword.text);
  if (keyword.place == keyword_place::word_start) {
    // strncmp compares only the keyword's length, so "png=" holds "png=x.png" but not
    // "xpng=x.png".
    return std::strncmp(word, text.c_str(), text.size()) == 0 ? word : nullptr;
  }
  // strstr takes the first occurrence, so "xinit_value=3" and "cm_log=10" both match.
  return std::strstr(word, text.c_str());
}

// The keyword a word that matches none was probably meant to be, as
// "name=", or empty when none is close.
std::string nearest_keyword(std::string_view word) {
  // A near keyword is found from its stem, so "--tiff=a.tif" is compared as "tiff".
  const std::string_view stem = word_stem(word);
  for (const optional_keyword& keyword : keywords) {
    const std::string_view name = keyword_name(keyword.text);
    bool near = is_near_keyword(stem, name);
    // Alternates in also_called are blank-separated and tried only while the main name is not
    // near. For "tiff", the name "tif" is within 1 edit, so the suggestion is "tif=".
    for (std::string_view rest = keyword.also_called; !near && !rest.empty();) {
      const std::size_t blank = rest.find(' ');
      near = is_near_keyword(stem, rest.substr(0, blank));
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    // The first near table entry wins, and the suggestion always shows the main name: a cm_log
    // entry yields "cm_log=".
    if (near) return std::string(name) + "=";
  }
  return {};
}

// The whole text as one finite number.
bool read_finite(const std::string& text, double& value) {
  const char* end = nullptr;
  value = read_real(text.c_str(), &end);
  // read_real reads "inf" or "nan" as no number, so is_entire_number refuses them; "1e400" reads
  // as inf and fails isfinite.
  return is_entire_number(text.c_str(), end) && std::isfinite(value);
}

std::string refusal(const char* what, const std::string& value, const char* reason) {
  return std::string(what) + " \"" + printable_path(value) + "\" " + reason + "\n";
}

}  // namespace

std::span<const optional_keyword> optional_keywords() { return keywords; }

std::string apply_optional_word(const char* word, optional_settings& settings) {
  // Table order decides overlaps: "esri=init_value" is an esri= path because esri= comes first,
  // and "cm_log=1" and "cm_log=0" are tried before the catch-all "cm_log=".
  for (const optional_keyword& keyword : keywords) {
    const char* at = find_keyword(word, keyword);
    if (at == nullptr) continue;
    // For an anywhere keyword, "after" points past the match inside the word; take_seed ignores it
    // and searches the word for its own "=".
    const std::string warning = keyword.apply(word, at + keyword.text.size(), settings);
    return warning.empty() ? warning : "warning: " + warning + "\n";
  }
  const std::string nearest = nearest_keyword(word);
  // A word no entry holds always yields a warning, never a refusal, with a suggestion only when
  // nearest_keyword finds one.
  return "warning: optional word \"" + printable_path(word) + "\" is unknown and ignored" +
         (nearest.empty() ? std::string() : "; did you mean " + nearest + "?") + "\n";
}

namespace {

struct named_law {
  const char* name;
  covariance_law law;
};

// Names match exactly and with case: "Gaussian" is unknown.
constexpr named_law laws[] = {{"classic", covariance_law::classic},
                              {"gaussian", covariance_law::gaussian},
                              {"exponential", covariance_law::exponential},
                              {"matern", covariance_law::matern},
                              {"spherical", covariance_law::spherical}};

constexpr std::string_view nugget_name = "nugget";

// A share or a scale as the word gives it, for a refusal.
std::string quoted(std::string_view text) {
  std::string q(1, '"');
  q += printable_path(std::string(text));
  q += '"';
  return q;
}

// The shares' sum as a refusal shows it, locale-free: 12 significant
// digits show a miss of 1e-9 and hide the rounding of the sum.
std::string sum_text(double sum) {
  char text[32];
  // Example: shares of 0.5 and 0.4 show as "0.9".
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, sum, std::chars_format::general, 12);
  return std::string(text, end.ptr);
}

// Reads model=NAME[:SHARE[:SCALE]][,NAME[:SHARE[:SCALE]]...] into the
// model; returns what is wrong with it, or nothing.
std::string read_structures(const std::string& word, covariance_model& model) {
  std::vector<model_structure> structures;
  double nugget = 0.0;
  double total = 0.0;
  for (std::size_t start = 0;;) {
    const std::size_t comma = word.find(',', start);
    const std::string_view structure =
        std::string_view(word).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // A leading, trailing or doubled comma ("exponential,") leaves an empty structure.
    if (structure.empty()) return "has an empty structure";
    std::string_view parts[3];
    std::size_t part_count = 0;
    for (std::size_t from = 0;;) {
      const std::size_t colon = structure.find(':', from);
      // The check runs before a part is stored, so a fourth part, as in "exponential:0.5:100:2",
      // is refused.
      if (part_count == 3) return "has structure " + quoted(structure) + " of more than NAME:SHARE:SCALE";
      parts[part_count++] = structure.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    const std::string_view name = parts[0];
    const named_law* law = nullptr;
    for (const named_law& l : laws) {
      if (name == l.name) law = &l;
    }
    // A nugget leaves law null, and the later steps treat it as white noise.
    if (law == nullptr && name != nugget_name) return "has an unknown structure " + quoted(name);
    double share = 1.0;
    if (part_count > 1) {
      // A share given empty ("exponential::100") fails read_finite; shares default to 1.
      if (!read_finite(std::string(parts[1]), share) || !(share >= 0.0 && share <= 1.0)) {
        return "has share " + quoted(parts[1]) + " for " + std::string(name) + ", not a number from 0 to 1";
      }
    }
    double scale = 1.0;
    if (part_count > 2) {
      if (law == nullptr) return "gives the nugget a scale " + quoted(parts[2]) + "; white noise has no length";
      if (!read_finite(std::string(parts[2]), scale) || !(scale > 0.0)) {
        return "has scale " + quoted(parts[2]) + " for " + std::string(name) + ", not a finite number above 0";
      }
    }
    // The total counts every share, nugget and zero shares included, so they still have to add up
    // to 1.
    total = total + share;
    // A structure of no share draws no mode: the model is the one without it.
    if (law == nullptr) {
      // Nuggets add up: "nugget:0.2,nugget:0.1" gives 0.3.
      nugget = nugget + share;
    } else if (share > 0.0) {
      structures.push_back({law->law, share, scale});
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The !(...) form refuses a NaN sum as well. The model is written only past this line, so any
  // refusal leaves it untouched.
  if (!(std::fabs(total - 1.0) <= 1e-9)) return "has shares that add up to " + sum_text(total) + ", not 1";
  model.nugget_share = nugget;
  // With nugget structures alone, the law falls back to classic.
  model.law = structures.empty() ? covariance_law::classic : structures[0].law;
  // One structure of its whole share and scale 1 is the plain model: it
  // draws what the name alone draws. Else the list says it all (empty with
  // a nugget: white noise alone).
  if (structures.size() != 1 || structures[0].scale != 1.0 || nugget != 0.0) {
    // For the plain case ("exponential" alone), model.structures is left as it was.
    model.structures = structures;
  }
  return {};
}

}  // namespace

std::string read_covariance_model(const optional_settings& settings, covariance_model& model) {
  if (!settings.model_name.empty()) {
    const std::string& word = settings.model_name;
    // A plain unknown name gets the short "is unknown" refusal, while an unknown name inside a
    // list gets read_structures' longer one.
    const bool plain = word.find_first_of(",:") == std::string::npos;
    // A plain name keeps its refusal of old.
    if (plain && word != nugget_name && std::none_of(std::begin(laws), std::end(laws), [&](const named_law& l) {
          return word == l.name;
        })) {
      return refusal("model", word, "is unknown");
    }
    const std::string wrong = read_structures(word, model);
    if (!wrong.empty()) return refusal("model", word, wrong.c_str());
  }
  if (!settings.nu_text.empty()) {
    if (settings.nu_text.find(',') != std::string::npos || settings.nu_text.find(':') != std::string::npos) {
      return refusal("nu", settings.nu_text, "is not one number: one nu applies to every matern structure");
    }
    // read_finite writes model.nu even when the text is then refused.
    if (!read_finite(settings.nu_text, model.nu) || !(model.nu > 0.0)) {
      return refusal("nu", settings.nu_text, "is not a finite number above 0");
    }
    // The bound is least_matern_nu; values above 0 but below it are refused here.
    if (model.nu < least_matern_nu) {
      return refusal("nu", settings.nu_text, "is too small (the least is 0.05)");
    }
  }
  // Any finite angle is taken, with no range applied.
  if (!settings.angle_text.empty() && !read_finite(settings.angle_text, model.angle)) {
    return refusal("angle", settings.angle_text, "is not a finite number");
  }
  if (!settings.units_name.empty()) {
    // "map" is the only accepted unit.
    if (settings.units_name != "map") return refusal("units", settings.units_name, "is unknown");
    model.map_units = true;
  }
  return {};
}

std::string read_synthesis_choice(const optional_settings& settings, synthesis_choice& choice) {
  // An empty name or "spectral" leaves choice.kind as it was.
  if (settings.synthesis_name == "embedding") {
    choice.kind = synthesis_kind::embedding;
  } else if (!settings.synthesis_name.empty() && settings.synthesis_name != "spectral") {
    return refusal("synthesis", settings.synthesis_name, "is unknown: spectral or embedding");
  }
  if (!settings.modes_text.empty()) {
    // Digits alone: "1e3" or "500.5" would be read as another number.
    const char* text = settings.modes_text.c_str();
    const char* end = nullptr;
    const int32_t n = read_integer(text, &end);
    // strspn refuses a sign, a blank or an exponent, so "+5", " 5" and "1e3" are refused.
    const bool digits_only = std::strspn(text, "0123456789") == settings.modes_text.size();
    // A very long digit string saturates in read_integer at 2147483647 instead of wrapping before
    // it meets the most_modes bound.
    if (!digits_only || !is_entire_number(text, end) || n < 1 || n > most_modes) {
      return refusal("modes", settings.modes_text, "is not a whole number from 1 to 16777216");
    }
    // mode_count changes only when modes= is given and passes.
    choice.mode_count = n;
  }
  return {};
}
