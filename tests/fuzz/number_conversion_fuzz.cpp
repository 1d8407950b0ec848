// Any bytes as command-line words: the number conversions, the optional-word
// scanner and the positional words must neither crash nor leave their types'
// ranges, and the conversions must agree with the C library's own readers on
// the plain decimal forms both accept.
//
// The input is split into words at zero bytes, as the command line would
// hand them over.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

#include "cli/number_conversion.h"
#include "cli/optional_words.h"
#include "cli/run_parameters.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& word) {
  std::fprintf(stderr, "%s: \"%s\"\n", what, word.c_str());
  std::abort();
}

locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// strtoll reads the same blanks, sign and decimal digits; clamped to 32 bits
// it is what the lenient reader must give.
void check_integer(const std::string& word) {
  const long long wide = strtoll_l(word.c_str(), nullptr, 10, c_locale());
  const long long expected = wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : wide;
  if (read_integer(word.c_str()) != expected) fail("read_integer differs from strtoll", word);
}

// A word whose number starts with a digit or "." and a digit, and is not a
// hexadecimal "0x", is plain decimal notation: strtod must give the same
// value. Any other word reads as zero. A decimal text is never NaN.
void check_real(const std::string& word) {
  const double v = read_real(word.c_str());
  if (std::isnan(v)) fail("read_real gave NaN", word);
  const char* p = word.c_str();
  while (is_blank(*p)) ++p;
  const char* q = (*p == '+' || *p == '-') ? p + 1 : p;
  const bool decimal = is_digit(q[0]) || (q[0] == '.' && is_digit(q[1]));
  const bool hex = q[0] == '0' && (q[1] == 'x' || q[1] == 'X');
  if (!decimal) {
    if (v != 0.0) fail("read_real gave a number for a word without one", word);
  } else if (!hex) {
    const double expected = strtod_l(word.c_str(), nullptr, c_locale());
    if (!(v == expected && std::signbit(v) == std::signbit(expected))) fail("read_real differs from strtod", word);
  }
}

// A warning is one line, whatever bytes its word holds.
void check_one_line(const std::string& line) {
  if (line.empty() || line.find('\n') != line.size() - 1) fail("warning is not one line", line);
  for (const char c : line.substr(0, line.size() - 1)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) fail("control character in a warning", line);
  }
  // Nor a C1 control (U+0080..U+009F: the bytes C2 80..C2 9F).
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto next = static_cast<unsigned char>(line[i + 1]);
    if (static_cast<unsigned char>(line[i]) == 0xc2 && next >= 0x80 && next <= 0x9f) {
      fail("C1 control in a warning", line);
    }
  }
}

bool same_settings(const optional_settings& a, const optional_settings& b) {
  return a.seed == b.seed && a.seed_given == b.seed_given && a.cm_log == b.cm_log &&
         a.thread_count == b.thread_count && a.esri_path == b.esri_path && a.png_path == b.png_path &&
         a.kernel_name == b.kernel_name && a.method_name == b.method_name;
}

void check_optional_word(const std::string& word, optional_settings& settings) {
  const optional_settings before = settings;
  const std::string warning = apply_optional_word(word.c_str(), settings);
  // A word that is warned of does nothing.
  if (!warning.empty()) {
    check_one_line(warning);
    if (!same_settings(settings, before)) fail("a word warned of changed a setting", word);
  }
  // A word that starts with a keyword of its own is that word, whatever it
  // holds; only other words are searched for init_value and cm_log=.
  const bool own_keyword = word.rfind("threads=", 0) == 0 || word.rfind("esri=", 0) == 0 ||
                           word.rfind("png=", 0) == 0 || word.rfind("kernel=", 0) == 0;
  const bool seed_word = !own_keyword && word.find("init_value") != std::string::npos;
  const bool has_equals = word.find('=') != std::string::npos;
  if (seed_word && has_equals) {
    // A fixed seed is never positive: positive numbers are negated.
    if (settings.seed > 0) fail("positive seed", word);
  } else if (settings.seed != before.seed) {
    fail("seed changed by a word without a number for it", word);
  }
  if (own_keyword && settings.cm_log != before.cm_log) fail("a keyword word changed cm_log", word);
  if (settings.cm_log != 0 && settings.cm_log != 1) fail("cm_log outside 0, 1", word);
  if (settings.thread_count < 0) fail("negative thread count", word);
  if (seed_word && (settings.cm_log != before.cm_log || settings.thread_count != before.thread_count)) {
    fail("a seed word changed another setting", word);
  }
  // A path word is taken whole after its keyword.
  const auto path_word = [&](const std::string& key, const std::string& now, const std::string& was) {
    const bool is_key = word.compare(0, key.size(), key) == 0;
    if (is_key ? now != word.substr(key.size()) : now != was) fail("path word", word);
  };
  path_word("esri=", settings.esri_path, before.esri_path);
  path_word("png=", settings.png_path, before.png_path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      words.emplace_back(text + start, i - start);
      start = i + 1;
    }
  }

  optional_settings settings;
  settings.seed = -123;  // stands for the clock seed
  for (const std::string& word : words) {
    check_integer(word);
    check_real(word);
    check_optional_word(word, settings);
  }

  // Eleven or more words also make a command line's positional part.
  if (words.size() >= 12) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    const run_parameters p = read_run_parameters(argv.data());
    if (p.name != words[1]) fail("name not taken unchanged", words[1]);
    if (p.ncols != read_integer(words[2].c_str()) || p.nrows != read_integer(words[3].c_str())) {
      fail("sizes differ from read_integer", words[2]);
    }
    for (const std::string& line : positional_warnings(argv.data(), p)) check_one_line(line);
  }
  return 0;
}
