#include "cli/optional_words.h"

#include <cmath>
#include <cstring>

#include "cli/number_conversion.h"
#include "cli/printable_path.h"

namespace {

bool contains(const char* word, const char* key) { return std::strstr(word, key) != nullptr; }

bool starts_with(const char* word, const char* key) { return std::strncmp(word, key, std::strlen(key)) == 0; }

// The whole text as one finite number.
bool read_finite(const std::string& text, double& value) {
  const char* end = nullptr;
  value = read_real(text.c_str(), &end);
  return is_entire_number(text.c_str(), end) && std::isfinite(value);
}

std::string refusal(const char* what, const std::string& value, const char* reason) {
  return std::string(what) + " \"" + printable_path(value) + "\" " + reason + "\n";
}

}  // namespace

void apply_optional_word(const char* word, optional_settings& settings) {
  // A word that starts with one of these keywords is that word, whatever its
  // path holds: "esri=init_value_runs/f.asc" names a copy, not a seed.
  if (starts_with(word, "threads=")) {
    const int32_t n = read_integer(word + std::strlen("threads="));
    settings.thread_count = n >= 1 ? n : 0;
  } else if (starts_with(word, "esri=")) {
    settings.esri_path = word + std::strlen("esri=");
  } else if (starts_with(word, "png=")) {
    settings.png_path = word + std::strlen("png=");
  } else if (starts_with(word, "kernel=")) {
    settings.kernel_name = word + std::strlen("kernel=");
  } else if (starts_with(word, "method=")) {
    settings.method_name = word + std::strlen("method=");
  } else if (starts_with(word, "model=")) {
    settings.model_name = word + std::strlen("model=");
  } else if (starts_with(word, "nu=")) {
    settings.nu_text = word + std::strlen("nu=");
  } else if (starts_with(word, "angle=")) {
    settings.angle_text = word + std::strlen("angle=");
  } else if (starts_with(word, "units=")) {
    settings.units_name = word + std::strlen("units=");
  } else if (contains(word, "init_value")) {
    // The first "=" anywhere in the word, not necessarily the keyword's own.
    const char* equals = std::strchr(word, '=');
    if (equals == nullptr) return;
    const int32_t v = read_integer(equals + 1);
    settings.seed = v > 0 ? -v : v;
    settings.seed_given = true;
  } else if (contains(word, "cm_log=1")) {
    settings.cm_log = 1;
  } else if (contains(word, "cm_log=0")) {
    settings.cm_log = 0;
  }
}

std::string read_covariance_model(const optional_settings& settings, covariance_model& model) {
  static constexpr struct {
    const char* name;
    covariance_law law;
  } laws[] = {{"classic", covariance_law::classic},
              {"gaussian", covariance_law::gaussian},
              {"exponential", covariance_law::exponential},
              {"matern", covariance_law::matern}};
  if (!settings.model_name.empty()) {
    bool known = false;
    for (const auto& l : laws) {
      if (settings.model_name == l.name) {
        model.law = l.law;
        known = true;
      }
    }
    if (!known) return refusal("model", settings.model_name, "is unknown");
  }
  if (!settings.nu_text.empty()) {
    if (!read_finite(settings.nu_text, model.nu) || !(model.nu > 0.0)) {
      return refusal("nu", settings.nu_text, "is not a finite number above 0");
    }
    if (model.nu < least_matern_nu) {
      return refusal("nu", settings.nu_text, "is too small (the least is 0.05)");
    }
  }
  if (!settings.angle_text.empty() && !read_finite(settings.angle_text, model.angle)) {
    return refusal("angle", settings.angle_text, "is not a finite number");
  }
  if (!settings.units_name.empty()) {
    if (settings.units_name != "map") return refusal("units", settings.units_name, "is unknown");
    model.map_units = true;
  }
  return {};
}
