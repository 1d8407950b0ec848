/*
 * Writes numbers as text. Each double is rounded once by to_chars to 8 significant digits, and
 * both layouts are built from those same digits.
 */
#include "output/real_form.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

char* copy(const char* text, char* out) {
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

}  // namespace

char* format_real(double v, char* out) {
  if (std::isnan(v)) return copy("nan", out);
  if (std::isinf(v)) return copy(v < 0 ? "-inf" : "inf", out);

  // Round once, to 8 significant digits: "d.ddddddde+XX". Both notations
  // are then laid out from these same digits, so there is no second rounding.
  char sci[real_form_capacity];
  // Precision 7 yields one digit, a point, seven digits, then the exponent.
  char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, 7).ptr;
  const char* p = sci;
  if (*p == '-') *out++ = *p++;
  char digits[8];
  digits[0] = p[0];
  std::memcpy(digits + 1, p + 2, 7);
  // The 'e' sits at index 9, after the digit, the point and seven digits.
  const char* e = p + 9;  // the 'e'
  int exponent = 0;
  // The '+' is skipped because from_chars does not accept a leading plus.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);

  // Example: 1.2500000 keeps 3 digits.
  int kept = 8;  // significant digits left after dropping trailing zeros
  while (kept > 1 && digits[kept - 1] == '0') --kept;

  if (exponent >= -4 && exponent <= 7) {
    if (exponent >= 0) {
      // Example: 123.45 has exponent 2, giving "123" then ".45".
      const int whole = exponent + 1;
      std::memcpy(out, digits, static_cast<std::size_t>(whole));
      out += whole;
      if (kept > whole) {
        *out++ = '.';
        std::memcpy(out, digits + whole, static_cast<std::size_t>(kept - whole));
        out += kept - whole;
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      // Example: 0.00012 has exponent -4 and is written "0." then three zeros then "12".
      for (int i = -1; i > exponent; --i) *out++ = '0';
      std::memcpy(out, digits, static_cast<std::size_t>(kept));
      out += kept;
    }
    return out;
  }

  *out++ = digits[0];
  if (kept > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<std::size_t>(kept - 1));
    out += kept - 1;
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  // Pads the exponent to three digits: 8 becomes "008".
  if (magnitude < 100) *out++ = '0';
  if (magnitude < 10) *out++ = '0';
  return std::to_chars(out, out + 4, magnitude).ptr;
}

// 24 bytes hold the longest int64, "-9223372036854775808".
char* format_integer(int64_t v, char* out) { return std::to_chars(out, out + 24, v).ptr; }
