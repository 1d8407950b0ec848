#include "random/normal_row.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "field/kernel_dispatch.h"

namespace {

constexpr int32_t int32_max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32_min = std::numeric_limits<int32_t>::min();

uint64_t bits(double a) { return std::bit_cast<uint64_t>(a); }

// Every variant's run of cells against factor * cell_normal, bit for bit:
// seeds at the ends of their range, rows from the first to the last, runs
// starting at the first pair, inside the row and ending at column 2^31 - 1,
// of every length up to a few vectors, odd lengths (a last pair cut in
// half) among them.
TEST(NormalRow, EveryVariantGivesEachCellItsNormal) {
  int count = 0;
  const kernel_variant* variants = kernel_variants(count);
  int compared = 0;
  for (int v = 0; v < count; ++v) {
    if (!variants[v].supported) continue;
    ++compared;
    for (int32_t seed : {int32_min, -77, -1, 0, 1, int32_max}) {
      for (int32_t row : {1, 2, 1999, int32_max}) {
        for (int32_t first_pair : {1, 2, 1000, (int32_max - 21) / 2 + 1}) {
          for (double factor : {1.0, 0.31622776601683794}) {
            for (int32_t cells = 0; cells <= 21; ++cells) {
              std::vector<double> out(static_cast<std::size_t>(cells) + 1, -7.0);
              variants[v].normal_row(seed, row, first_pair, cells, factor, out.data());
              for (int32_t i = 0; i < cells; ++i) {
                const int32_t column = 2 * first_pair - 1 + i;
                ASSERT_EQ(bits(out[i]), bits(factor * cell_normal(seed, row, column)))
                    << variants[v].name << " seed " << seed << " row " << row << " column " << column;
              }
              EXPECT_EQ(out[cells], -7.0) << variants[v].name << ": wrote past the run";
            }
          }
        }
      }
    }
    // A whole row of a grid, many cells.
    std::vector<double> out(4001);
    variants[v].normal_row(-3, 17, 1, 4001, 0.5, out.data());
    for (int32_t c = 1; c <= 4001; ++c) {
      ASSERT_EQ(bits(out[c - 1]), bits(0.5 * cell_normal(-3, 17, c))) << variants[v].name << " column " << c;
    }
  }
  EXPECT_GE(compared, 1);
}

#if defined(__x86_64__)
// The lanes' integer steps and conversions against the scalar ones on
// chosen words: u at both ends (a's top 53 bits all clear, all set), every
// octant at both ends of its eighth (w = 0 and w = 1 - 2^-50, odd octants
// turned round), and words in between.
TEST(NormalRow, LanesTurnWordsIntoTheScalarPairs) {
  std::vector<std::array<uint32_t, 4>> words;
  for (uint32_t top = 0; top < 8; ++top) {
    words.push_back({0u, 0u, 0u, top << 29});
    words.push_back({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFF800u, (top << 29) | 0x1FFFFFFFu});
    words.push_back({0x7FFu, 0u, 0x7FFu, top << 29});
    words.push_back({0xFFFFF800u, 0x12345678u, 0u, (top << 29) | 0x10000000u});
  }
  uint64_t state = 0x853C49E6748FEA9Bull;
  while (words.size() % 8 != 0 || words.size() < 512) {
    std::array<uint32_t, 4> w;
    for (uint32_t& word : w) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      word = static_cast<uint32_t>(state >> 32);
    }
    words.push_back(w);
  }
  struct lanes_entry {
    const char* name;
    bool supported;
    void (*pairs_of_words)(const uint32_t (*)[4], normal_pair*);
    int width;
  };
  __builtin_cpu_init();
  const lanes_entry entries[] = {
      {"avx2", __builtin_cpu_supports("avx2") != 0, normal_pairs_of_words_avx2, 4},
      {"avx512", __builtin_cpu_supports("avx512f") != 0, normal_pairs_of_words_avx512, 8},
  };
  for (const lanes_entry& e : entries) {
    if (!e.supported) continue;
    for (std::size_t i = 0; i < words.size(); i += e.width) {
      uint32_t block[8][4];
      for (int lane = 0; lane < e.width; ++lane) {
        for (int j = 0; j < 4; ++j) block[lane][j] = words[i + lane][j];
      }
      normal_pair pairs[8];
      e.pairs_of_words(block, pairs);
      for (int lane = 0; lane < e.width; ++lane) {
        const normal_pair z = normal_pair_of_words(block[lane]);
        EXPECT_EQ(bits(pairs[lane].first), bits(z.first)) << e.name << " words " << i + lane;
        EXPECT_EQ(bits(pairs[lane].second), bits(z.second)) << e.name << " words " << i + lane;
      }
    }
  }
  // The ends of u give the pair's ends: radius -0 at u = 1 (sqrt(-2 * +0)
  // is sqrt(-0)), 8.57 at 2^-53.
  const uint32_t at_one[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 0u};
  EXPECT_EQ(bits(normal_pair_of_words(at_one).first), bits(-0.0));
  const uint32_t at_least[4] = {0u, 0u, 0u, 0u};
  EXPECT_NEAR(normal_pair_of_words(at_least).first, 8.571674348652905, 1e-12);
}
#endif

}  // namespace
