// The number forms of the grid file.
//
// Real form: general notation with 8 significant digits. Positional when the
// decimal exponent X of the rounded value lies in -4..7, else d.ddddddde+XXX
// with at least three exponent digits; trailing zeros and a bare decimal
// point are dropped. 123456789 -> "1.2345679e+008", 0.00001 -> "1e-005",
// 1/3 -> "0.33333333". Non-finite values read "inf", "-inf" and "nan".
// The decimal point is "." whatever the locale.
#pragma once

#include <cstdint>

// Longest real form: "-1.2345678e-308" and the like; 32 leaves room.
inline constexpr int real_form_capacity = 32;

// Writes the real form of v at out (no terminating zero); returns its end.
char* format_real(double v, char* out);

// Writes "-" and the decimal digits of v at out; returns the end.
char* format_integer(int64_t v, char* out);
