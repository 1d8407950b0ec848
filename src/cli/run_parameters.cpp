/*
 * Turns the eleven positional words into run_parameters, builds a warning line for each number
 * word read_integer or read_real did not consume entirely, and derives the default seed. Reading
 * is lenient and separate from warning: positional_warnings reads each word a second time only to
 * learn where its number ended, then quotes the value p already holds.
 */
#include "cli/run_parameters.h"

#include <charconv>

#include "cli/number_conversion.h"
#include "cli/printable_path.h"

namespace {

constexpr const char* real_word_names[8] = {"xll",     "yll",        "cs",           "nodata_value",
                                            "average", "stand.dev.", "corr-length-x", "corr-length-y"};

// The shortest text that reads back as exactly v.
std::string exact_text(double v) {
  char text[32];
  // to_chars with no format or precision writes the shortest text that reads back to the same
  // double, which for any double fits in 32 characters; 0.1 comes out as "0.1".
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string warning_line(const char* word_name, const char* word, const std::string& value) {
  return std::string("warning: ") + word_name + " \"" + printable_path(word) + "\" is not entirely a number; " +
         value + " is used\n";
}

// splitmix64's finaliser: every input bit reaches every output bit.
uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

run_parameters read_run_parameters(char** argv) {
  run_parameters p;
  p.name = argv[1];
  p.ncols = read_integer(argv[2]);
  p.nrows = read_integer(argv[3]);
  double* reals[] = {&p.xll,     &p.yll,       &p.cs,            &p.nodata_value,
                     &p.average, &p.stand_dev, &p.corr_length_x, &p.corr_length_y};
  for (int i = 0; i < 8; ++i) *reals[i] = read_real(argv[4 + i]);
  return p;
}

std::vector<std::string> positional_warnings(char** argv, const run_parameters& p) {
  std::vector<std::string> lines;
  const char* end = nullptr;
  const int32_t sizes[2] = {p.ncols, p.nrows};
  for (int i = 0; i < 2; ++i) {
    // The number is discarded here: only end is wanted, and the warning quotes sizes[i], the value
    // p already holds.
    read_integer(argv[2 + i], &end);
    if (!is_entire_number(argv[2 + i], end)) {
      lines.push_back(warning_line(i == 0 ? "ncols" : "nrows", argv[2 + i], std::to_string(sizes[i])));
    }
  }
  for (int i = 0; i < 8; ++i) {
    const double v = read_real(argv[4 + i], &end);
    if (!is_entire_number(argv[4 + i], end)) lines.push_back(warning_line(real_word_names[i], argv[4 + i], exact_text(v)));
  }
  return lines;
}

int32_t clock_seed(int64_t seconds, int64_t nanoseconds, int64_t process_id) {
  // Nanoseconds are mixed before joining the seconds, and the process id after, so that changing
  // any one input changes every bit of h.
  const uint64_t h = mix(mix(static_cast<uint64_t>(seconds) ^ mix(static_cast<uint64_t>(nanoseconds))) ^
                         static_cast<uint64_t>(process_id));
  // h % 2147483647 lies in 0..2147483646; adding 1 and negating gives -1..-2147483647, so the seed
  // is never 0 and never INT32_MIN, whose negation would not fit an int32_t.
  return -static_cast<int32_t>(1 + h % 2147483647U);
}
