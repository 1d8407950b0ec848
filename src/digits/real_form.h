// The number forms of the grid file.
//
// Real form: general notation with 8 significant digits. Positional when the
// decimal exponent X of the rounded value lies in -4..7, else d.ddddddde+XXX
// with at least three exponent digits; trailing zeros and a bare decimal
// point are dropped. 123456789 -> "1.2345679e+008", 0.00001 -> "1e-005",
// 1/3 -> "0.33333333". Non-finite values read "inf", "-inf" and "nan".
// The decimal point is "." whatever the locale. Rounding is to nearest,
// halfway cases to the even last digit.
#pragma once

#include <cstdint>

// The longest real form: "-1.2345678e-308" and the like.
inline constexpr int real_form_longest = 15;

// Room a caller gives format_real: the fast formatter stores whole 8-byte
// words that may reach up to 17 bytes past out before it settles the
// text's end; 32 leaves room.
inline constexpr int real_form_capacity = 32;

// Writes the real form of v at out (no terminating zero); returns its end.
// May write scratch bytes after the end, within real_form_capacity.
char* format_real(double v, char* out);

// The same text, made by the standard library's correctly rounded
// conversion; slower, and the reference format_real falls back to for the
// values whose rounding its error bound cannot settle.
char* format_real_exact(double v, char* out);

// Writes "-" and the decimal digits of v at out; returns the end.
char* format_integer(int64_t v, char* out);

// A finite double rounded to 8 significant digits: the value is
// (-1)^negative * digits * 10^(exponent - 7). Zero has digits 0 and
// exponent 0; otherwise 10^7 <= digits < 10^8. Two finite doubles have the
// same real form exactly when these three fields are equal.
struct real_form_digits {
  uint32_t digits;
  int32_t exponent;
  bool negative;
};

// Rounds v as format_real does. Returns false, leaving digits unspecified,
// when the quick error bound cannot settle the rounding (v very near a
// halfway point, subnormal, or not finite): format_real_exact then decides.
bool round_real_form_digits(double v, real_form_digits& digits);

// The double the real form of v reads back as (correctly rounded, as
// strtod reads it), so that a binary copy holds the text's own numbers; v
// itself when it is not finite. Idempotent.
double real_form_value(double v);

// True when a and b have the same real form (decided exactly; undecided
// roundings are settled by comparing the exact texts).
bool same_real_form(double a, double b);
