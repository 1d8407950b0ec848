// Lenient number reading for command-line words: the leading number counts,
// whatever follows is ignored, and text without one reads as 0. The decimal
// point is always ".", whatever the user's regional settings.
#pragma once

#include <cstdint>

// Blanks, then an optional sign, then decimal digits. Magnitudes beyond the
// signed 32-bit range saturate to 2147483647 or -2147483648. When end is
// given it receives where the number stops (text itself when there is none).
int32_t read_integer(const char* text, const char** end = nullptr);

// Blanks, then an optional sign, digits with an optional "." and fraction,
// and an optional exponent (e or E, optional sign, digits), correctly
// rounded. Only plain decimal notation counts: "0x10" reads as 0, "inf" and
// "nan" as 0. Magnitudes beyond the double range read as +-inf. end as for
// read_integer.
double read_real(const char* text, const char** end = nullptr);

// True when the word is one number as the reader takes it, white space
// around it aside: nothing of the word was dropped.
bool is_entire_number(const char* word, const char* end);
