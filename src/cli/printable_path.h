// Paths as they are shown in console messages. A path may hold any byte but
// "/" and zero; a line end or an escape sequence in it would break a
// message into several lines or steer the terminal, so control characters
// are shown as C escapes (\n, \t, \r, \x1b, ...). Every other byte, UTF-8
// included, is shown as it is.
#pragma once

#include <string>
#include <string_view>

std::string printable_path(std::string_view path);
