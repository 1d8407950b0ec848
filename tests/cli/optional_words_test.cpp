/*
 * Tests how optional words are read into optional_settings and what is built on them. Path and
 * method keywords count only at a word's start and take the whole rest, while init_value= and
 * cm_log= are found anywhere else in a word. A later word overrides an earlier one. The tests also
 * cover the warnings for words that do nothing, the clock seed, and that every keyword is
 * documented. They check the readers that turn settings into a covariance model, a synthesis
 * choice and nested model structures too. Most tables run words through scan, which starts the
 * seed at a marker value so an untouched seed shows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/optional_words.h"
#include "cli/run_parameters.h"

namespace {

// The seed starts at -123 so a row expecting -123 shows no word set it; the warnings
// apply_optional_word returns are dropped here.
optional_settings scan(const std::vector<const char*>& words) {
  optional_settings s;
  s.seed = -123;  // stands for the clock seed
  for (const char* w : words) apply_optional_word(w, s);
  return s;
}

// A positive seed is negated and a negative one kept, both saturated as read_integer does:
// 99999999999 gives -2147483647, -99999999999 gives -2147483648. cm_log takes only 0 or 1 and is
// case-sensitive, and threads below 0 gives 0.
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
      {{"threads=2cm_log=1"}, -123, 0, 2},  // a word that starts with a keyword is that word
      {{"whatever"}, -123, 0, 0},
      {{"esri=out/f.asc"}, -123, 0, 0, "out/f.asc"},
      {{"png=f.png"}, -123, 0, 0, "", "f.png"},
      {{"esri=a.asc", "png=p.png", "esri=b.asc"}, -123, 0, 0, "b.asc", "p.png"},
      {{"esri=a.asc", "esri="}, -123, 0, 0, ""},  // an empty path asks for none
      {{"esri=x=y"}, -123, 0, 0, "x=y"},           // the rest of the word, whatever it holds
      {{"xesri=a.asc", "ESRI=a.asc", "png"}, -123, 0, 0},
      {{"png=esri=a"}, -123, 0, 0, "", "esri=a"},
      {{"esri=init_value_runs/f.asc"}, -123, 0, 0, "init_value_runs/f.asc"},
      {{"esri=init_value=5.asc"}, -123, 0, 0, "init_value=5.asc"},
      {{"png=cm_log=1.png"}, -123, 0, 0, "", "cm_log=1.png"},
      {{"threads=init_value=5"}, -123, 0, 0},
      {{"kernel=cm_log=1", "x_init_value=5"}, -5, 0, 0},
      {{"threads=2", "esri=t.asc", "cm_log=1"}, -123, 1, 2, "t.asc"},
  };
  // Every row checks all five fields, so a word must leave the others at their defaults; the first
  // word names a failing row.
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

// tif= and crs= take the whole rest of the word, so an init_value= inside them sets no seed, and
// an empty rest clears what an earlier word set.
TEST(OptionalWords, GeoTiffAndCoordinateSystemStartTheWord) {
  const struct {
    std::vector<const char*> words;
    std::string tif;
    std::string crs;
    // The marker seed from scan, for rows that set none.
    int32_t seed = -123;
  } table[] = {
      {{"tif=out/f.tif", "crs=EPSG:4326"}, "out/f.tif", "EPSG:4326"},
      {{"tif=a.tif", "tif="}, "", ""},  // an empty rest asks for none
      {{"crs=+proj=utm +zone=32", "crs=EPSG:3035"}, "", "EPSG:3035"},
      {{"tif=init_value=5.tif", "crs=init_value=7"}, "init_value=5.tif", "init_value=7"},  // no seed in a path
      {{"xtif=a.tif", "TIF=a.tif", "CRS=EPSG:1", "crs"}, "", ""},
      {{"x_crs_init_value=5"}, "", "", -5},  // not a crs= word: a seed
  };
  for (const auto& k : table) {
    const optional_settings s = scan(k.words);
    EXPECT_EQ(s.tif_path, k.tif) << k.words[0];
    EXPECT_EQ(s.crs, k.crs) << k.words[0];
    EXPECT_EQ(s.seed, k.seed) << k.words[0];
  }
}

// method= keeps any text, even one the run refuses later, and an empty rest returns to the
// default, shown as an empty name.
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
      {{"method=cm_log=1"}, "cm_log=1"},   // the word is the method, refused later
  };
  for (const auto& k : table) EXPECT_EQ(scan(k.words).method_name, k.method) << k.words.size();
}

// A word that matched returns an empty string; an unknown word is named with the nearest keyword
// to its stem, and a control character is escaped so the warning stays on one line.
TEST(OptionalWords, WordsThatDoNothingAreNamedWithTheNearestKeyword) {
  const struct {
    const char* word;
    std::string warning;  // after "warning: optional word ", without the line end
  } table[] = {
      // Words that match, substrings the command line allows included.
      {"init_value=42", ""},
      {"my_init_value=3", ""},
      {"xcm_log=1y", ""},
      {"cm_log=10", ""},
      {"threads=0", ""},
      {"esri=", ""},
      {"png=seed=5", ""},
      {"method=fast", ""},  // refused by the run
      // Unknown words, with the keyword they were probably meant to be.
      {"seed=5", "\"seed=5\" is unknown and ignored; did you mean init_value=?"},
      {"thread=2", "\"thread=2\" is unknown and ignored; did you mean threads=?"},
      {"--png=x.png", "\"--png=x.png\" is unknown and ignored; did you mean png=?"},
      {"esri:c.asc", "\"esri:c.asc\" is unknown and ignored; did you mean esri=?"},
      {"init-value=42", "\"init-value=42\" is unknown and ignored; did you mean init_value=?"},
      {"INIT_VALUE=42", "\"INIT_VALUE=42\" is unknown and ignored; did you mean init_value=?"},
      {"CM_LOG=1", "\"CM_LOG=1\" is unknown and ignored; did you mean cm_log=?"},
      {"cmlog=1", "\"cmlog=1\" is unknown and ignored; did you mean cm_log=?"},
      {"Threads=2", "\"Threads=2\" is unknown and ignored; did you mean threads=?"},
      {"mehtod=direct", "\"mehtod=direct\" is unknown and ignored; did you mean method=?"},
      {"kernal=avx2", "\"kernal=avx2\" is unknown and ignored; did you mean kernel=?"},
      {"-threads", "\"-threads\" is unknown and ignored; did you mean threads=?"},
      // Unknown words close to nothing.
      {"verbose", "\"verbose\" is unknown and ignored"},
      {"jpg=x.jpg", "\"jpg=x.jpg\" is unknown and ignored"},
      {"x=1", "\"x=1\" is unknown and ignored"},
      {"=5", "\"=5\" is unknown and ignored"},
      {"", "\"\" is unknown and ignored"},
      {"a\nb", "\"a\\nb\" is unknown and ignored"},  // one line, whatever the word holds
      // An init_value word without "=" has no number for the seed.
      {"init_value", "\"init_value\" has no \"=\"; the seed stays as it was"},
      {"init_value:5", "\"init_value:5\" has no \"=\"; the seed stays as it was"},
      // cm_log= with neither value: the one in force stays.
      {"cm_log=2", "\"cm_log=2\" is neither cm_log=0 nor cm_log=1; cm_log stays 0"},
      {"cm_log=true", "\"cm_log=true\" is neither cm_log=0 nor cm_log=1; cm_log stays 0"},
      {"cm_log=", "\"cm_log=\" is neither cm_log=0 nor cm_log=1; cm_log stays 0"},
  };
  for (const auto& k : table) {
    optional_settings s;
    const std::string warning = apply_optional_word(k.word, s);
    // The fixed prefix and the line end are added only when a warning is due.
    EXPECT_EQ(warning, k.warning.empty() ? "" : "warning: optional word " + k.warning + "\n") << k.word;
  }
  // The value in force is the one named, and it stays.
  optional_settings s;
  // After cm_log=1 a bad cm_log word names 1 as the value that stays, and s.cm_log keeps it.
  apply_optional_word("cm_log=1", s);
  EXPECT_EQ(apply_optional_word("cm_log=yes", s),
            "warning: optional word \"cm_log=yes\" is neither cm_log=0 nor cm_log=1; cm_log stays 1\n");
  EXPECT_EQ(s.cm_log, 1);
}

TEST(OptionalWords, EveryKeywordIsInTheManualPageAndTheReadme) {
  // A keyword added to the table without its documentation is a word users
  // cannot find.
  for (const char* document : {"/man/randgrid.1.in", "/README.md"}) {
    // The manual page template and the README are read from under RANDGRID_SOURCE_DIR.
    std::ifstream file(std::string(RANDGRID_SOURCE_DIR) + document);
    ASSERT_TRUE(file) << document;
    std::stringstream text;
    text << file.rdbuf();
    for (const optional_keyword& keyword : optional_keywords()) {
      // The keyword's text before its first "=", or all of it when it has none, followed by "=".
      const std::string name = std::string(keyword.text.substr(0, keyword.text.find('='))) + "=";
      EXPECT_NE(text.str().find(name), std::string::npos) << name << " is not in " << document;
    }
  }
}

TEST(ClockSeed, NegativeRepeatableAndDifferentWithinASecond) {
  // Always in -2147483647..-1, so init_value=<-seed> gives it back; the
  // sub-second time and the process id each change it.
  const int32_t base = clock_seed(1700000000, 123456789, 4242);
  EXPECT_EQ(clock_seed(1700000000, 123456789, 4242), base);
  EXPECT_NE(clock_seed(1700000000, 123456790, 4242), base);
  EXPECT_NE(clock_seed(1700000000, 123456789, 4243), base);
  EXPECT_NE(clock_seed(1700000001, 123456789, 4242), base);
  // Seconds from 2^31 up, past int32, still give a seed in range, and each seed reads back through
  // init_value= with seed_given set.
  for (int64_t i = 0; i < 100000; ++i) {
    const int32_t seed = clock_seed(2147483648LL + i, i * 7919, i % 97);
    ASSERT_LT(seed, 0) << i;
    // INT32_MIN is excluded: its negation 2147483648 would read back saturated to 2147483647 and
    // give -2147483647.
    ASSERT_GT(seed, -2147483647 - 1) << i;
    optional_settings s;
    // Negated in int64 so that even -2147483647 turns into a positive number without overflow.
    apply_optional_word(("init_value=" + std::to_string(-static_cast<int64_t>(seed))).c_str(), s);
    ASSERT_EQ(s.seed, seed);
    ASSERT_TRUE(s.seed_given);
  }
}

// A number need not be valid: x_init_value=abc sets seed 0 and seed_given, while a bare init_value
// or one inside a path sets neither.
TEST(OptionalWords, OnlyAnInitValueWithANumberGivesTheSeed) {
  const struct {
    std::vector<const char*> words;
    bool given;
  } table[] = {{{}, false}, {{"init_value"}, false}, {{"init_value=0"}, true}, {{"x_init_value=abc"}, true},
               {{"esri=init_value=5"}, false}, {{"cm_log=1"}, false}};
  for (const auto& k : table) EXPECT_EQ(scan(k.words).seed_given, k.given) << (k.words.empty() ? "" : k.words[0]);
}

}  // namespace

namespace {

// Defaults are the classic law, default_matern_nu, angle 0 and grid units; model= with an empty
// rest returns to classic, and angle allows spaces around its number.
TEST(OptionalWords, CovarianceModelWords) {
  const struct {
    std::vector<const char*> words;
    covariance_law law;
    double nu;
    double angle;
    bool map_units;
  } table[] = {
      {{}, covariance_law::classic, default_matern_nu, 0.0, false},
      {{"model=matern", "nu=2.5", "angle=-30.5", "units=map"}, covariance_law::matern, 2.5, -30.5, true},
      {{"model=gaussian", "model=exponential"}, covariance_law::exponential, default_matern_nu, 0.0, false},
      {{"model=gaussian", "model="}, covariance_law::classic, default_matern_nu, 0.0, false},  // as method=
      {{"angle= 1e1 "}, covariance_law::classic, default_matern_nu, 10.0, false},
      // The keyword at the start decides, whatever the rest holds.
      {{"model=classic", "nu=0.5", "angle=45", "init_value=4"}, covariance_law::classic, 0.5, 45.0, false},
  };
  for (const auto& c : table) {
    covariance_model m;
    EXPECT_EQ(read_covariance_model(scan(c.words), m), "");
    EXPECT_EQ(m.law, c.law);
    EXPECT_EQ(m.nu, c.nu);
    EXPECT_EQ(m.angle, c.angle);
    EXPECT_EQ(m.map_units, c.map_units);
  }
  covariance_model m;
  EXPECT_EQ(read_covariance_model(scan({"angle=30,cm_log=1"}), m), "angle \"30,cm_log=1\" is not a finite number\n");
  // scan itself refuses nothing: model=x is refused only by read_covariance_model, and
  // init_value=3 still sets the seed.
  EXPECT_EQ(scan({"model=x", "init_value=3"}).seed, -3);
}

TEST(OptionalWords, SynthesisAndModes) {
  const struct {
    std::vector<const char*> words;
    std::string refusal;
    synthesis_kind kind;
    int32_t modes;
  } table[] = {
      {{}, "", synthesis_kind::spectral, 0},
      {{"synthesis=embedding"}, "", synthesis_kind::embedding, 0},
      {{"synthesis=embedding", "synthesis="}, "", synthesis_kind::spectral, 0},
      {{"synthesis=spectral", "modes=2000"}, "", synthesis_kind::spectral, 2000},
      {{"modes=1"}, "", synthesis_kind::spectral, 1},
      {{"modes=16777216"}, "", synthesis_kind::spectral, 16777216},
      {{"synthesis=Embedding"}, "synthesis \"Embedding\" is unknown: spectral or embedding\n", synthesis_kind::spectral, 0},
      {{"synthesis=fft"}, "synthesis \"fft\" is unknown: spectral or embedding\n", synthesis_kind::spectral, 0},
  };
  for (const auto& c : table) {
    synthesis_choice choice;
    // Synthesis names are case-sensitive, and with no words the choice is spectral with mode count
    // 0.
    EXPECT_EQ(read_synthesis_choice(scan(c.words), choice), c.refusal);
    if (!c.refusal.empty()) continue;
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.mode_count, c.modes);
  }
  // Only a positive whole number in digits: the lenient reading would take
  // "1e3" as 1 and "500.5" as 500.
  for (const char* text : {"0", "-5", "+5", "1e3", "500.5", "12x", " 12", "16777217", "99999999999", "abc"}) {
    synthesis_choice choice;
    // 16777216 is 2^24, the largest count taken; each text gets the same refusal naming the range.
    EXPECT_EQ(read_synthesis_choice(scan({(std::string("modes=") + text).c_str()}), choice),
              std::string("modes \"") + text + "\" is not a whole number from 1 to 16777216\n")
        << text;
  }
}

// model=NAME[:SHARE[:SCALE]],...: the modelled structures in order, the
// nugget's share apart; one structure of its whole share and scale 1 is
// the plain model, so it draws what the plain name draws.
TEST(OptionalWords, NestedModelWords) {
  const struct {
    const char* word;
    covariance_law law;
    std::vector<model_structure> structures;
    double nugget;
  } table[] = {
      {"spherical", covariance_law::spherical, {}, 0.0},
      {"exponential:1", covariance_law::exponential, {}, 0.0},
      {"exponential:1:1", covariance_law::exponential, {}, 0.0},
      {"exponential:1,spherical:0:3", covariance_law::exponential, {}, 0.0},
      {"spherical:1:2.5", covariance_law::spherical, {{covariance_law::spherical, 1.0, 2.5}}, 0.0},
      {"nugget:0.1,exponential:0.6,spherical:0.3:4",
       covariance_law::exponential,
       {{covariance_law::exponential, 0.6, 1.0}, {covariance_law::spherical, 0.3, 4.0}},
       0.1},
      {"nugget:0.3,spherical:0.7", covariance_law::spherical, {{covariance_law::spherical, 0.7, 1.0}}, 0.3},
      {"nugget", covariance_law::classic, {}, 1.0},
      {"nugget:0.25,nugget:0.25,gaussian:0.5", covariance_law::gaussian, {{covariance_law::gaussian, 0.5, 1.0}}, 0.5},
      // Shares within 1e-9 of 1 in all.
      {"matern:0.3333333333,gaussian:0.6666666666", covariance_law::matern,
       {{covariance_law::matern, 0.3333333333, 1.0}, {covariance_law::gaussian, 0.6666666666, 1.0}}, 0.0},
  };
  // One structure of share 1 and scale 1 collapses to the plain law with no structures, as does
  // one whose other structures have share 0. law is the first structure's, nugget shares add up
  // (0.25 and 0.25 give 0.5), and a bare nugget is classic with nugget 1.
  for (const auto& c : table) {
    covariance_model m;
    EXPECT_EQ(read_covariance_model(scan({(std::string("model=") + c.word).c_str()}), m), "") << c.word;
    EXPECT_EQ(m.law, c.law) << c.word;
    EXPECT_EQ(m.nugget_share, c.nugget) << c.word;
    ASSERT_EQ(m.structures.size(), c.structures.size()) << c.word;
    for (std::size_t j = 0; j < c.structures.size(); ++j) {
      EXPECT_EQ(m.structures[j].law, c.structures[j].law) << c.word;
      EXPECT_EQ(m.structures[j].share, c.structures[j].share) << c.word;
      EXPECT_EQ(m.structures[j].scale, c.structures[j].scale) << c.word;
    }
  }
}

TEST(OptionalWords, BadModelWordsAreRefused) {
  const struct {
    std::vector<const char*> words;
    const char* refusal;
  } table[] = {
      {{"model=sph"}, "model \"sph\" is unknown\n"},
      {{"model=exp:0.5,spherical:0.5"}, "model \"exp:0.5,spherical:0.5\" has an unknown structure \"exp\"\n"},
      {{"model=spherical:0.5"}, "model \"spherical:0.5\" has shares that add up to 0.5, not 1\n"},
      {{"model=exponential,spherical"}, "model \"exponential,spherical\" has shares that add up to 2, not 1\n"},
      {{"model=nugget:0.1,gaussian:0.8999999"},
       "model \"nugget:0.1,gaussian:0.8999999\" has shares that add up to 0.9999999, not 1\n"},
      {{"model=gaussian:1.5"}, "model \"gaussian:1.5\" has share \"1.5\" for gaussian, not a number from 0 to 1\n"},
      {{"model=gaussian:-0.5,exponential:1.5"},
       "model \"gaussian:-0.5,exponential:1.5\" has share \"-0.5\" for gaussian, not a number from 0 to 1\n"},
      {{"model=gaussian:nan"}, "model \"gaussian:nan\" has share \"nan\" for gaussian, not a number from 0 to 1\n"},
      {{"model=gaussian:"}, "model \"gaussian:\" has share \"\" for gaussian, not a number from 0 to 1\n"},
      {{"model=gaussian:1:0"}, "model \"gaussian:1:0\" has scale \"0\" for gaussian, not a finite number above 0\n"},
      {{"model=gaussian:1:inf"},
       "model \"gaussian:1:inf\" has scale \"inf\" for gaussian, not a finite number above 0\n"},
      {{"model=gaussian:1:2x"}, "model \"gaussian:1:2x\" has scale \"2x\" for gaussian, not a finite number above 0\n"},
      {{"model=gaussian:1:1:1"},
       "model \"gaussian:1:1:1\" has structure \"gaussian:1:1:1\" of more than NAME:SHARE:SCALE\n"},
      {{"model=nugget:0.5:2,gaussian:0.5"},
       "model \"nugget:0.5:2,gaussian:0.5\" gives the nugget a scale \"2\"; white noise has no length\n"},
      {{"model=gaussian:0.5,,exponential:0.5"}, "model \"gaussian:0.5,,exponential:0.5\" has an empty structure\n"},
      {{"model=gaussian,"}, "model \"gaussian,\" has an empty structure\n"},
      {{"model=,gaussian"}, "model \",gaussian\" has an empty structure\n"},
      {{"model=matern:0.5,matern:0.5:3", "nu=1.5,2.5"},
       "nu \"1.5,2.5\" is not one number: one nu applies to every matern structure\n"},
  };
  // Shares must total 1 within 1e-9: 0.1 and 0.8999999 miss by 1e-7 and are refused, while the
  // thirds in the nested test pass.
  for (const auto& c : table) {
    covariance_model m;
    EXPECT_EQ(read_covariance_model(scan(c.words), m), c.refusal) << c.words[0];
  }
  // One nu for every matern structure.
  covariance_model m;
  EXPECT_EQ(read_covariance_model(scan({"model=matern:0.5,matern:0.5:3", "nu=1.5"}), m), "");
  EXPECT_EQ(m.nu, 1.5);
}

}  // namespace
