#include "digits/real_form.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "digits/real_form_tables.h"

// How the fast real form is exact
// -------------------------------
// A positive normal double is x = m 2^q with m in [2^52, 2^53) and
// q = biased exponent - 1075. Its text depends on X = floor(log10 x) and on
// n = the integer nearest to Y = x 10^(7-X), halfway cases to even; Y lies
// in [10^7, 10^8). (n = 10^8 is 10^7 with X + 1.)
//
// X: g = floor(log10 2^e) (e = biased - 1023) is (e * 78913) >> 18, and
// every x of the binade [2^e, 2^(e+1)) has X = g or g + 1 (both checked by
// the table script for every binade). X = g + 1 exactly when x >= 10^(g+1),
// which for positive doubles is bits(x) >= bits(smallest double >= 10^(g+1))
// because positive doubles are ordered as their bit patterns. So X is exact,
// never a guess.
//
// Y: with k = 7 - X, the table holds P = ceil(10^k / 2^r) in [2^63, 2^64),
// so 10^k = P 2^r - d with 0 <= d < 2^r, and d = 0 exactly for 0 <= k <= 27
// (10^k = 5^k 2^k with 5^k < 2^64). With S = -(q + r) (89..93 on every
// binade, checked by the script) and M = m P (128 bits):
//     Y 2^S = m 10^k 2^-r = M - m d / 2^r,   so   M - m < Y 2^S <= M,
// with Y 2^S = M when d = 0.
//
// Rounding: add the half unit, M' = M + 2^(S-1), split M' = n 2^S + rho
// (0 <= rho < 2^S). The true (Y + 1/2) 2^S lies in (M' - m, M'].
//   - rho >= m: then (Y + 1/2) 2^S lies in (n 2^S, (n + 1) 2^S), strictly
//     above n 2^S: Y + 1/2 is no integer (no tie) and floor(Y + 1/2) = n,
//     which is the nearest integer to Y.
//   - rho < m and d = 0 (0 <= k <= 27): M' is exact, so the same holds for
//     rho > 0; rho = 0 is an exact tie Y = n - 1/2, and the even one of
//     n - 1 and n is taken.
//   - rho < m otherwise: for 10^8 <= x < 2^64 with x an integer, a 64-bit
//     division by 10^(X-7) rounds it exactly; every other case (a value
//     outside 10^-20..10^8 within m 2^-S <= 2^-36 of a unit of Y from a
//     halfway point: rare even among doubles picked next to halfway points,
//     none in a field's values) goes to the exact routine.
// Subnormals, zero's sign and non-finite values are handled apart (zero
// here, the others by the exact routine).

namespace {

namespace tables = real_form_tables;
using uint128 = unsigned __int128;

constexpr uint64_t mantissa_mask = (uint64_t{1} << 52) - 1;
constexpr uint32_t ten_to_7 = 10000000;
constexpr uint32_t ten_to_8 = 100000000;

char* copy(const char* text, char* out) {
  const std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

constexpr uint64_t power_of_ten_integer(int n) {
  uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Rounds an integer x = m 2^q (q > -53) of 9..20 digits, 10^8 <= x < 2^64,
// to the 8-digit integer n with 10^(X-7) n nearest to x, ties to even.
// Returns false when x is not an integer.
bool round_integer(uint64_t m, int q, int x_exponent, uint32_t& n) {
  uint64_t whole;
  if (q >= 0) {
    whole = m << q;
  } else {
    if ((m & ((uint64_t{1} << -q) - 1)) != 0) return false;
    whole = m >> -q;
  }
  const uint64_t unit = power_of_ten_integer(x_exponent - 7);
  uint64_t quotient = whole / unit;
  const uint64_t rest = whole % unit;
  if (2 * rest > unit || (2 * rest == unit && (quotient & 1) != 0)) ++quotient;
  n = static_cast<uint32_t>(quotient);
  return true;
}

// The bytes 0..9 of the 8 decimal digits of n (n < 10^8), the first digit
// in the lowest byte: two divisions by 10^4 and 100 spread the digits into
// lanes, then all lanes are split at once by multiply-shift quotients (by
// 100 as * 10486 >> 20 for lanes below 10^4, by 10 as * 103 >> 10 for lanes
// below 100; both exact in those ranges and free of carries between lanes).
uint64_t digit_lanes(uint32_t n) {
  uint64_t v = (n / 10000) | (static_cast<uint64_t>(n % 10000) << 32);
  const uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007FULL;
  v = hundreds | ((v - hundreds * 100) << 16);
  const uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000FULL;
  return tens | ((v - tens * 10) << 8);
}

// Stores w with its lowest byte first, whatever the processor's order.
void store_word(char* at, uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(at, &w, sizeof w);
}

// Lays out the text of (-1)^negative * n * 10^(x-7), 10^7 <= n < 10^8.
// Whole 8-byte words are stored and the end placed after them: the bytes
// beyond the end are scratch (at most 17 bytes from the start are touched).
char* write_text(uint32_t n, int x, bool negative, char* out) {
  *out = '-';
  out += negative ? 1 : 0;
  const uint64_t lanes = digit_lanes(n);
  const int kept = 8 - std::countl_zero(lanes) / 8;  // digits left after dropping trailing zeros
  const uint64_t ascii = lanes + 0x3030303030303030ULL;
  if (x >= 0 && x <= 7) {
    const int whole = x + 1;
    store_word(out, ascii);
    if (kept <= whole) return out + whole;
    out[whole] = '.';
    store_word(out + whole + 1, ascii >> (8 * whole));
    return out + kept + 1;
  }
  if (x < 0 && x >= -4) {
    store_word(out, 0x303030303030'2e30ULL);  // "0.000000"
    store_word(out + 1 - x, ascii);
    return out + 1 - x + kept;
  }
  out[0] = static_cast<char>(ascii);
  out[1] = '.';
  store_word(out + 2, ascii >> 8);
  out += kept > 1 ? kept + 1 : 1;
  const int magnitude = x < 0 ? -x : x;  // at most 308 here
  out[0] = 'e';
  out[1] = x < 0 ? '-' : '+';
  out[2] = static_cast<char>('0' + magnitude / 100);
  out[3] = static_cast<char>('0' + magnitude / 10 % 10);
  out[4] = static_cast<char>('0' + magnitude % 10);
  return out + 5;
}

}  // namespace

bool round_real_form_digits(double v, real_form_digits& digits) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const uint64_t magnitude_bits = bits & ~(uint64_t{1} << 63);
  digits.negative = (bits >> 63) != 0;
  if (magnitude_bits == 0) {
    digits.digits = 0;
    digits.exponent = 0;
    return true;
  }
  const int biased = static_cast<int>(magnitude_bits >> 52);
  if (biased == 0 || biased == 2047) return false;  // subnormal, infinite or not a number

  const uint64_t m = (magnitude_bits & mantissa_mask) | (uint64_t{1} << 52);
  const int g = ((biased - 1023) * 78913) >> 18;
  // Both candidate powers are read with the threshold, not after it.
  const bool up = magnitude_bits >= tables::threshold[g + 1 - tables::threshold_first];
  const tables::power_of_ten& at_g = tables::power[7 - g - tables::power_first];
  const tables::power_of_ten& above_g = tables::power[6 - g - tables::power_first];
  int x = up ? g + 1 : g;
  const int k = 7 - x;
  const uint64_t significand = up ? above_g.significand : at_g.significand;
  const int shift = 1075 - biased - (up ? above_g.binary_exponent : at_g.binary_exponent);

  // M' = M + 2^(S-1) in two halves; S - 1 >= 88, so the half unit is a
  // bit of the high half, and M < 2^117 leaves it room for the sum.
  const uint128 product = static_cast<uint128>(m) * significand;
  const uint64_t low = static_cast<uint64_t>(product);
  const int high_shift = shift - 64;
  const uint64_t high = static_cast<uint64_t>(product >> 64) + (uint64_t{1} << (high_shift - 1));
  auto n = static_cast<uint32_t>(high >> high_shift);
  // rho < m, with rho = (high mod 2^(S-64)) 2^64 + low and m < 2^64.
  if ((high & ((uint64_t{1} << high_shift) - 1)) == 0 && low < m) {
    const bool tie = low == 0;
    if (k >= 0 && k <= tables::exact_power_last) {
      if (tie && (n & 1) != 0) --n;  // an exact halfway case: to even
    } else if (!(k < 0 && biased - 1023 < 64 && round_integer(m, biased - 1075, x, n))) {
      return false;
    }
  }
  if (n == ten_to_8) {
    n = ten_to_7;
    ++x;
  }
  digits.digits = n;
  digits.exponent = x;
  return true;
}

char* format_real(double v, char* out) {
  real_form_digits d;
  if (!round_real_form_digits(v, d)) return format_real_exact(v, out);
  if (d.digits == 0) return copy(d.negative ? "-0" : "0", out);
  return write_text(d.digits, d.exponent, d.negative, out);
}

bool same_real_form(double a, double b) {
  real_form_digits da;
  real_form_digits db;
  if (round_real_form_digits(a, da) && round_real_form_digits(b, db)) {
    return da.digits == db.digits && da.exponent == db.exponent && da.negative == db.negative;
  }
  char ta[real_form_capacity];
  char tb[real_form_capacity];
  const char* ea = format_real_exact(a, ta);
  const char* eb = format_real_exact(b, tb);
  return ea - ta == eb - tb && std::memcmp(ta, tb, static_cast<std::size_t>(ea - ta)) == 0;
}

double real_form_value(double v) {
  real_form_digits d;
  if (round_real_form_digits(v, d)) {
    if (d.digits == 0) return v;  // a zero keeps its sign, as "-0" does
    // digits < 2^27 and 10^|k| <= 10^22 are exact doubles, so one
    // multiplication or division rounds once, correctly: the value the
    // text reads back as.
    static constexpr double exact_tens[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const int k = d.exponent - 7;
    if (k >= -22 && k <= 22) {
      const double scale = exact_tens[k < 0 ? -k : k];
      const double magnitude = k < 0 ? d.digits / scale : d.digits * scale;
      return d.negative ? -magnitude : magnitude;
    }
  }
  if (!std::isfinite(v)) return v;
  // The text of the largest double is 1.7976931e+308, so every text reads
  // back as a finite double.
  char text[real_form_capacity];
  double read = 0.0;
  std::from_chars(text, format_real(v, text), read);
  return read;
}

char* format_real_exact(double v, char* out) {
  if (std::isnan(v)) return copy("nan", out);
  if (std::isinf(v)) return copy(v < 0 ? "-inf" : "inf", out);

  // Round once, to 8 significant digits: "d.ddddddde+XX". Both notations
  // are then laid out from these same digits, so there is no second rounding.
  char sci[real_form_capacity];
  char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, 7).ptr;
  const char* p = sci;
  if (*p == '-') *out++ = *p++;
  char digits[8];
  digits[0] = p[0];
  std::memcpy(digits + 1, p + 2, 7);
  const char* e = p + 9;  // the 'e'
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);

  int kept = 8;  // significant digits left after dropping trailing zeros
  while (kept > 1 && digits[kept - 1] == '0') --kept;

  if (exponent >= -4 && exponent <= 7) {
    if (exponent >= 0) {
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
  if (magnitude < 100) *out++ = '0';
  if (magnitude < 10) *out++ = '0';
  return std::to_chars(out, out + 4, magnitude).ptr;
}

char* format_integer(int64_t v, char* out) { return std::to_chars(out, out + 24, v).ptr; }
