#include <gtest/gtest.h>

#include <string>

#include "cli/printable_path.h"

namespace {

TEST(PrintablePath, EscapesControlsBackslashesAndBrokenUtf8ByteByByte) {
  using namespace std::string_literals;
  const struct {
    std::string raw;
    std::string shown;
  } table[] = {
      {"plain/f.txt", "plain/f.txt"},
      {"", ""},
      // C0 controls and DEL.
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"esc\x1b[31m", "esc\\x1b[31m"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      // A backslash is doubled, so that "\n" in a name and a line end differ.
      {"a\\nb", "a\\\\nb"},
      {"\\", "\\\\"},
      {"C:\\x1b", "C:\\\\x1b"},
      // C1 controls (U+0080..U+009F): both of their bytes.
      {"\xc2\x80", "\\xc2\\x80"},
      {"next\xc2\x85line", "next\\xc2\\x85line"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},  // CSI
      {"\xc2\x9f", "\\xc2\\x9f"},
      // Valid UTF-8 stays, up to the last code point; U+00A0 is no control.
      {"\xc2\xa0", "\xc2\xa0"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},
      {"\xf0\x9f\x8c\x8d", "\xf0\x9f\x8c\x8d"},
      {"\xef\xbf\xbf", "\xef\xbf\xbf"},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      // Bytes that are not UTF-8: each one alone, the text after it as it is.
      {"\x80", "\\x80"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"caf\xe9.txt", "caf\\xe9.txt"},        // Latin-1
      {"\xc0\xaf", "\\xc0\\xaf"},             // overlong "/"
      {"\xc1\xbf", "\\xc1\\xbf"},             // overlong
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},    // overlong
      {"\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},  // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},    // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
      {"\xe4\xb8", "\\xe4\\xb8"},              // cut short at the end
      {"\xe4\xb8x", "\\xe4\\xb8x"},            // cut short by ASCII
      {"\xf0\x9f\x8c\xc3\xa9", "\\xf0\\x9f\\x8c\xc3\xa9"},  // cut short by a whole character
      {"\xc2", "\\xc2"},
      {"\xc2\n", "\\xc2\\n"},
      {"a\0b"s, "a\\x00b"},
  };
  for (const auto& k : table) {
    EXPECT_EQ(printable_path(k.raw), k.shown) << k.shown;
  }
}

// The escaped text names one byte string: reading the escapes back gives the
// original bytes, for every pair of bytes, so two names never look alike.
TEST(PrintablePath, ReadsBackToTheSameBytes) {
  const auto read_back = [](const std::string& shown) {
    std::string bytes;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] != '\\') {
        bytes += shown[i];
        continue;
      }
      const char kind = shown[++i];
      if (kind == 'n') bytes += '\n';
      if (kind == 't') bytes += '\t';
      if (kind == 'r') bytes += '\r';
      if (kind == '\\') bytes += '\\';
      if (kind == 'x') {
        bytes += static_cast<char>(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
        i += 2;
      }
    }
    return bytes;
  };
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string raw = {static_cast<char>(first), static_cast<char>(second), 'x'};
      const std::string shown = printable_path(raw);
      ASSERT_EQ(read_back(shown), raw) << shown;
      for (const char c : shown) {
        ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << shown;
      }
    }
  }
}

}  // namespace
