// Any double through the grid file's number forms. The real form must read
// back (strtod) as exactly the value rounded to 8 significant digits, the
// value "%.7e" gives, and follow the layout rules: positional for decimal
// exponents -4..7, else d.ddddddde+XXX with at least three exponent digits
// and no more leading zeros than that takes; no trailing zeros and no bare
// decimal point; "inf", "-inf" and "nan" for values that are not finite.
// The fast real form must be byte for byte the exact routine's, and
// same_real_form must agree with the exact texts of the value and its
// neighbour. The integer form must read back as the integer.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <string>

#include "digits/real_form.h"

namespace {

[[noreturn]] void fail(const char* what, double v, const std::string& text) {
  std::fprintf(stderr, "%s: %a gives \"%s\"\n", what, v, text.c_str());
  std::abort();
}

locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly real_form_capacity bytes on the heap: the address sanitizer
// catches a form that runs past the documented room.
std::string real_form(double v, char* (*format)(double, char*) = format_real) {
  const std::unique_ptr<char[]> buffer(new char[real_form_capacity]);
  const char* end = format(v, buffer.get());
  return std::string(buffer.get(), static_cast<std::size_t>(end - buffer.get()));
}

// The mantissa "d", or "d.ddd" with no trailing zero after the point.
bool plain_mantissa(const std::string& m, bool exponential) {
  const std::size_t point = m.find('.');
  const std::string whole = m.substr(0, point);
  if (whole.empty()) return false;
  for (char c : whole) if (!is_digit(c)) return false;
  if (exponential && whole.size() != 1) return false;
  if (whole.size() > 1 && whole[0] == '0') return false;
  if (point == std::string::npos) return true;
  const std::string fraction = m.substr(point + 1);
  if (fraction.empty() || fraction.back() == '0') return false;
  for (char c : fraction) if (!is_digit(c)) return false;
  return true;
}

int significant_digits(const std::string& m) {
  std::string digits;
  for (char c : m) if (is_digit(c)) digits += c;
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  const std::size_t last = digits.find_last_not_of('0');
  return static_cast<int>(last - first + 1);
}

void check_real(double v) {
  const std::string text = real_form(v);
  if (text.size() > static_cast<std::size_t>(real_form_longest)) fail("longer than real_form_longest", v, text);
  const std::string exact = real_form(v, format_real_exact);
  if (text != exact) fail(("differs from the exact routine's \"" + exact + "\"").c_str(), v, text);
  for (double neighbour : {std::nextafter(v, -INFINITY), std::nextafter(v, INFINITY)}) {
    if (same_real_form(v, neighbour) != (exact == real_form(neighbour, format_real_exact))) {
      fail("same_real_form disagrees with the texts of its neighbour", v, text);
    }
  }
  if (std::isnan(v)) {
    if (text != "nan") fail("not-a-number", v, text);
    return;
  }
  if (std::isinf(v)) {
    if (text != (v < 0 ? "-inf" : "inf")) fail("infinity", v, text);
    return;
  }

  char rounded_text[64];
  std::snprintf(rounded_text, sizeof rounded_text, "%.7e", v);
  const double rounded = strtod_l(rounded_text, nullptr, c_locale());
  const int exponent = std::atoi(std::strchr(rounded_text, 'e') + 1);

  char* end = nullptr;
  const double back = strtod_l(text.c_str(), &end, c_locale());
  if (end != text.c_str() + text.size()) fail("does not read back whole", v, text);
  if (back != rounded || std::signbit(back) != std::signbit(v)) fail("reads back to another value", v, text);

  const std::string body = text[0] == '-' ? text.substr(1) : text;
  if ((text[0] == '-') != std::signbit(v)) fail("sign", v, text);
  const std::size_t e = body.find('e');
  const bool positional = exponent >= -4 && exponent <= 7;
  if (positional != (e == std::string::npos)) fail("notation does not follow the exponent", v, text);
  const std::string mantissa = body.substr(0, e);
  if (!plain_mantissa(mantissa, !positional)) fail("mantissa layout", v, text);
  if (significant_digits(mantissa) > 8) fail("more than 8 significant digits", v, text);
  if (!positional) {
    const std::string exp_text = body.substr(e + 1);
    if (exp_text.size() < 4 || (exp_text[0] != '+' && exp_text[0] != '-')) fail("exponent sign", v, text);
    const std::string exp_digits = exp_text.substr(1);
    for (char c : exp_digits) if (!is_digit(c)) fail("exponent digits", v, text);
    if (exp_digits.size() > 3 && exp_digits[0] == '0') fail("exponent padded beyond three digits", v, text);
    if ((exp_text[0] == '-') != (exponent < 0)) fail("exponent sign differs", v, text);
  }
}

void check_integer(int64_t v) {
  char buffer[24];
  const std::string text(buffer, format_integer(v, buffer));
  if (strtoll_l(text.c_str(), nullptr, 10, c_locale()) != v) fail("integer form", static_cast<double>(v), text);
  for (std::size_t i = text[0] == '-' ? 1 : 0; i < text.size(); ++i) {
    if (!is_digit(text[i])) fail("integer form has a non-digit", static_cast<double>(v), text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every eight bytes make one double (and one integer); a short rest is
  // padded with zero bytes.
  for (std::size_t at = 0; at < size; at += 8) {
    uint8_t bytes[8] = {};
    std::memcpy(bytes, data + at, size - at < 8 ? size - at : 8);
    double v;
    int64_t n;
    std::memcpy(&v, bytes, 8);
    std::memcpy(&n, bytes, 8);
    check_real(v);
    check_integer(n);
  }
  return 0;
}
