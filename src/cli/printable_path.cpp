#include "cli/printable_path.h"

#include <cstddef>

namespace {

void append_byte_escape(std::string& text, unsigned char byte) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  text += "\\x";
  text += hex_digits[byte >> 4];
  text += hex_digits[byte & 0xf];
}

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The length of the well-formed UTF-8 sequence that starts at `at`, or 0
// when the byte there starts none: no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing beyond U+10FFFF, and no sequence cut short.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char second_least = 0x80;
  unsigned char second_most = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) second_least = 0xa0;  // below: overlong
    if (lead == 0xed) second_most = 0x9f;   // above: surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) second_least = 0x90;  // below: overlong
    if (lead == 0xf4) second_most = 0x8f;   // above: beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < second_least || second > second_most) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[at + i]))) return 0;
  }
  return length;
}

}  // namespace

std::string printable_path(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  std::size_t at = 0;
  while (at < path.size()) {
    const auto byte = static_cast<unsigned char>(path[at]);
    if (byte < 0x80) {
      switch (byte) {
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        case '\r': text += "\\r"; break;
        case '\\': text += "\\\\"; break;
        default:
          if (byte < 0x20 || byte == 0x7f) {
            append_byte_escape(text, byte);
          } else {
            text += path[at];
          }
      }
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence_length(path, at);
    if (length == 0) {
      // A stray byte: escaped alone, and the next byte is read afresh.
      append_byte_escape(text, byte);
      ++at;
      continue;
    }
    const bool c1_control = byte == 0xc2 && static_cast<unsigned char>(path[at + 1]) <= 0x9f;
    for (std::size_t i = 0; i < length; ++i) {
      if (c1_control) {
        append_byte_escape(text, static_cast<unsigned char>(path[at + i]));
      } else {
        text += path[at + i];
      }
    }
    at += length;
  }
  return text;
}
