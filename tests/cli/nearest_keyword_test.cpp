/*
 * Pins the matcher that names the keyword a mistyped word was likely meant to be: the case-blind
 * edit distance, the stem taken from a word, and a closeness test that allows fewer edits for
 * short names.
 */
#include "cli/nearest_keyword.h"

#include <gtest/gtest.h>

namespace {

TEST(NearestKeyword, DistanceCountsEditsAndTranspositionsWithoutCase) {
  const struct {
    const char* a;
    const char* b;
    std::size_t distance;
  } table[] = {
      {"", "", 0},           {"png", "", 3},          {"png", "PNG", 0},         {"thread", "threads", 1},
      {"mehtod", "method", 1}, {"init-value", "init_value", 1}, {"cmlog", "cm_log", 1}, {"jpg", "png", 2},
      {"seed", "init_value", 10}, {"ca", "abc", 3},  // a transposition is not combined with an insertion
  };
  // Each pair is checked both ways, so the distance has to be symmetric.
  for (const auto& k : table) {
    EXPECT_EQ(keyword_distance(k.a, k.b), k.distance) << k.a << " " << k.b;
    EXPECT_EQ(keyword_distance(k.b, k.a), k.distance) << k.b << " " << k.a;
  }
}

TEST(NearestKeyword, StemDropsLeadingDashesAndTheValue) {
  EXPECT_EQ(word_stem("--png=x.png"), "png");
  EXPECT_EQ(word_stem("esri:c.asc"), "esri");
  EXPECT_EQ(word_stem("a=b:c"), "a");
  EXPECT_EQ(word_stem("threads"), "threads");
  EXPECT_EQ(word_stem("---"), "");
  EXPECT_EQ(word_stem(""), "");
}

// "jpg" is two edits from png, too many for three letters, and "mu" is one from nu, too many for
// two.
TEST(NearestKeyword, ShortNamesAllowFewerEdits) {
  EXPECT_TRUE(is_near_keyword("PNG", "png"));
  EXPECT_TRUE(is_near_keyword("pgn", "png"));
  EXPECT_FALSE(is_near_keyword("jpg", "png"));
  EXPECT_TRUE(is_near_keyword("thred", "threads"));
  EXPECT_FALSE(is_near_keyword("thr", "threads"));
  EXPECT_TRUE(is_near_keyword("NU", "nu"));
  EXPECT_FALSE(is_near_keyword("mu", "nu"));
  EXPECT_FALSE(is_near_keyword("", "png"));
}

}  // namespace
