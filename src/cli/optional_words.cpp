#include "cli/optional_words.h"

#include <cstring>

#include "cli/number_conversion.h"

namespace {

bool contains(const char* word, const char* key) { return std::strstr(word, key) != nullptr; }

bool starts_with(const char* word, const char* key) { return std::strncmp(word, key, std::strlen(key)) == 0; }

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
  } else if (starts_with(word, "tif=")) {
    settings.tif_path = word + std::strlen("tif=");
  } else if (starts_with(word, "crs=")) {
    settings.crs = word + std::strlen("crs=");
  } else if (starts_with(word, "kernel=")) {
    settings.kernel_name = word + std::strlen("kernel=");
  } else if (starts_with(word, "method=")) {
    settings.method_name = word + std::strlen("method=");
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
