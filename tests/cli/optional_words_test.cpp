#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/optional_words.h"
#include "cli/run_parameters.h"

namespace {

optional_settings scan(const std::vector<const char*>& words) {
  optional_settings s;
  s.seed = -123;  // stands for the clock seed
  for (const char* w : words) apply_optional_word(w, s);
  return s;
}

TEST(OptionalWords, SeedCmLogThreadsAndPaths) {
  const struct {
    std::vector<const char*> words;
    int32_t seed;
    int32_t cm_log;
    int32_t threads;
    std::string esri = "";
    std::string png = "";
  } table[] = {
      {{}, -123, 0, 0},
      {{"init_value=42"}, -42, 0, 0},
      {{"init_value=-42"}, -42, 0, 0},
      {{"init_value=+42"}, -42, 0, 0},
      {{"init_value= 42"}, -42, 0, 0},
      {{"init_value=12abc"}, -12, 0, 0},
      {{"init_value=99999999999"}, -2147483647, 0, 0},
      {{"init_value=-99999999999"}, -2147483647 - 1, 0, 0},
      {{"init_value=0"}, 0, 0, 0},
      {{"init_value=abc"}, 0, 0, 0},
      {{"init_value"}, -123, 0, 0},         // no "=": no number, seed unchanged
      {{"seed=1,init_value=5"}, -1, 0, 0},  // the word's first "="
      {{"init_value=3", "init_value=7"}, -7, 0, 0},
      {{"init_value=3,cm_log=1"}, -3, 0, 0},
      {{"cm_log=1"}, -123, 1, 0},
      {{"cm_log=1", "cm_log=0"}, -123, 0, 0},
      {{"cm_log=0", "cm_log=1"}, -123, 1, 0},
      {{"xcm_log=1y"}, -123, 1, 0},
      {{"CM_LOG=1"}, -123, 0, 0},
      {{"threads=3"}, -123, 0, 3},
      {{"threads=3", "threads=0"}, -123, 0, 0},
      {{"threads=-2"}, -123, 0, 0},
      {{"xthreads=3"}, -123, 0, 0},
      {{"threads=2cm_log=1"}, -123, 1, 0},  // the older keywords come first
      {{"whatever"}, -123, 0, 0},
      {{"esri=out/f.asc"}, -123, 0, 0, "out/f.asc"},
      {{"png=f.png"}, -123, 0, 0, "", "f.png"},
      {{"esri=a.asc", "png=p.png", "esri=b.asc"}, -123, 0, 0, "b.asc", "p.png"},
      {{"esri=a.asc", "esri="}, -123, 0, 0, ""},  // an empty path asks for none
      {{"esri=x=y"}, -123, 0, 0, "x=y"},           // the rest of the word, whatever it holds
      {{"xesri=a.asc", "ESRI=a.asc", "png"}, -123, 0, 0},
      {{"png=esri=a"}, -123, 0, 0, "", "esri=a"},
      {{"esri=init_value=5.asc"}, 0, 0, 0},  // the older keywords first; number after the first "="
      {{"png=cm_log=1.png"}, -123, 1, 0},
      {{"threads=2", "esri=t.asc", "cm_log=1"}, -123, 1, 2, "t.asc"},
  };
  for (const auto& k : table) {
    const optional_settings s = scan(k.words);
    const char* first = k.words.empty() ? "" : k.words[0];
    EXPECT_EQ(s.seed, k.seed) << first;
    EXPECT_EQ(s.cm_log, k.cm_log) << first;
    EXPECT_EQ(s.thread_count, k.threads) << first;
    EXPECT_EQ(s.esri_path, k.esri) << first;
    EXPECT_EQ(s.png_path, k.png) << first;
  }
}

TEST(OptionalWords, MethodStartsTheWordAndTheLastOneWins) {
  const struct {
    std::vector<const char*> words;
    std::string method;
  } table[] = {
      {{}, ""},
      {{"method=direct"}, "direct"},
      {{"method=separable", "method=direct"}, "direct"},
      {{"method=fast"}, "fast"},  // refused later, by the run
      {{"xmethod=direct"}, ""},
      {{"method=direct", "method="}, ""},  // an empty rest asks for the default
      {{"method=cm_log=1"}, ""},           // the older keyword comes first
  };
  for (const auto& k : table) EXPECT_EQ(scan(k.words).method_name, k.method) << k.words.size();
}

TEST(ClockSeed, NegatedLowThirtyTwoBits) {
  const struct {
    int64_t seconds;
    int32_t seed;
  } table[] = {
      {1, -1},
      {1700000000, -1700000000},
      {2147483647, -2147483647},
      {2147483648LL, -2147483647 - 1},  // 2038-01-19 03:14:08 UTC
      {2147483649LL, 2147483647},       // from here on the seed is not negative
      {4294967296LL, 0},
  };
  for (const auto& k : table) EXPECT_EQ(clock_seed(k.seconds), k.seed) << k.seconds;
}

}  // namespace
