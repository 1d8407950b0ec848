#include "cli/printable_path.h"

std::string printable_path(std::string_view path) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(path.size());
  for (const char ch : path) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '\n': text += "\\n"; break;
      case '\t': text += "\\t"; break;
      case '\r': text += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          text += "\\x";
          text += hex_digits[byte >> 4];
          text += hex_digits[byte & 0xf];
        } else {
          text += ch;
        }
    }
  }
  return text;
}
