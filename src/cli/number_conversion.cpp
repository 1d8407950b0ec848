#include "cli/number_conversion.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

const char* skip_digits(const char* p) {
  while (is_digit(*p)) ++p;
  return p;
}

// The "C" locale, made once: strtod_l then reads "." as the decimal point
// whatever the process locale says.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

int32_t read_integer(const char* text, const char** end) {
  const char* p = skip_blanks(text);
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (end != nullptr) *end = is_digit(*p) ? skip_digits(p) : text;
  // Accumulate up to one past the limit, then saturate.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; is_digit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) {
      magnitude = limit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

double read_real(const char* text, const char** end) {
  if (end != nullptr) *end = text;
  const char* start = skip_blanks(text);
  const char* p = start;
  if (*p == '+' || *p == '-') ++p;
  const char* mantissa = p;
  p = skip_digits(p);
  bool has_digit = p != mantissa;
  if (*p == '.') {
    const char* fraction = p + 1;
    p = skip_digits(fraction);
    has_digit = has_digit || p != fraction;
  }
  if (!has_digit) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (is_digit(*q)) p = skip_digits(q);
  }
  if (end != nullptr) *end = p;
  // The prefix is plain decimal notation, which strtod_l rounds correctly
  // (and takes to +-inf or 0 when out of range); it never sees hex or words.
  const std::string number(start, p);
  return strtod_l(number.c_str(), nullptr, c_locale());
}

bool is_entire_number(const char* word, const char* end) {
  return end != word && *skip_blanks(end) == '\0';
}
