// Paths and words as they are shown in console messages and warnings. A
// path may hold any byte but "/" and zero, a word any byte but zero; a line
// end or an escape sequence in one would break a message into several lines
// or steer the terminal. So every byte that could do harm, or that is not
// text at all, is shown as a C escape, one escape per byte:
//   \n, \t, \r               those three controls
//   \xNN                     the other C0 controls and DEL (0x7f); both
//                            bytes of a C1 control (U+0080..U+009F, which
//                            some terminals obey: \xc2\x9b is a CSI); every
//                            byte that is not part of valid UTF-8
//   \\                       a backslash, so that the escaped text reads
//                            back to exactly one byte string
// Valid UTF-8 other than those controls (é, 中, emoji) is shown as it is.
// Escaping bytes rather than characters keeps the form the shell's $'...'
// reads, whatever the locale: the name can be typed back exactly.
#pragma once

#include <string>
#include <string_view>

std::string printable_path(std::string_view path);
