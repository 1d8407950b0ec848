/*
 * Checks uniform_deviate and normal_deviate, which draw from a generator_state passed by reference
 * and may rewrite the seed they are given. A negative seed restarts the sequence and is then
 * replaced by 1, while a non-negative seed only advances a state that is already initialised.
 * Every test starts from a zeroed state, and the known-value tables are compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "random/deviates.h"

namespace {

// The generator the tests draw from; each test starts from a state never
// drawn from.
generator_state random_state{};

class DeviatesTest : public ::testing::Test {
 protected:
  // Zeroing the shared state makes the tests independent of their order. Tests that loop over
  // seeds zero it again before each seed.
  void SetUp() override { random_state = generator_state{}; }
};

// The seed is taken by value, so the first draw may rewrite this local copy but not the caller's
// variable. A later call with that variable therefore restarts the sequence.
std::vector<double> uniform_draws(int32_t seed, int count) {
  std::vector<double> draws;
  for (int i = 0; i < count; ++i) draws.push_back(uniform_deviate(random_state, seed));
  return draws;
}

TEST_F(DeviatesTest, UniformSequencesFromKnownSeeds) {
  struct known {
    int32_t seed;
    std::vector<double> first_draws;
  };
  // Vectors compare with ==, so the draws must match to the last bit. The three seeds grouped by
  // the start-value note give one and the same sequence.
  const known table[] = {
      {-1, {0.0335295, 0.23184824999999998, 0.9095479999999999}},
      {-1456527829, {0.7191155, 0.6661532499999999, 0.501001}},
      {-1618033, {0.40251349999999997, 0.75726825, 0.9270799999999999}},  // start value 0
      {-5618033, {0.40251349999999997, 0.75726825, 0.9270799999999999}},
      {-9618033, {0.40251349999999997, 0.75726825, 0.9270799999999999}},
      {-2147483647 - 1, {0.007831}},
  };
  for (const known& k : table) {
    random_state = generator_state{};
    EXPECT_EQ(uniform_draws(k.seed, static_cast<int>(k.first_draws.size())), k.first_draws) << "seed " << k.seed;
  }
}

TEST_F(DeviatesTest, InitialisingDrawSetsSeedToOneAndKeepsInvariants) {
  int32_t seed = -1;
  EXPECT_EQ(uniform_deviate(random_state, seed), 0.0335295);
  EXPECT_EQ(seed, 1);
  for (int i = 0; i < 1000; ++i) {
    const double u = uniform_deviate(random_state, seed);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    // The lag index stays 31 places after the draw index on a ring from 1 to 55. For example, a
    // draw index of 30 needs a lag index of (30 + 30) % 55 + 1 = 6.
    ASSERT_EQ((random_state.draw_index + 31 - 1) % 55 + 1, random_state.lag_index);
  }
  EXPECT_EQ(seed, 1);
}

TEST_F(DeviatesTest, ProductWithScaleNotQuotient) {
  int32_t seed = -1;
  uniform_deviate(random_state, seed);
  const double second = uniform_deviate(random_state, seed);  // whole number 927393
  // 2.5e-7 is not exact in binary, so multiplying by it and dividing by 4000000 can round apart,
  // and this whole number is one where they do.
  EXPECT_EQ(second, 927393.0 * 2.5e-7);
  EXPECT_NE(second, 927393.0 / 4000000.0);
}

TEST_F(DeviatesTest, LongRunReachesExactZero) {
  int32_t seed = -1456527829;
  double draw = -1.0;
  // Draw number 1722893 of this seed is exactly 0.0, so the lower end of the range is reachable.
  for (int n = 1; n <= 1722893; ++n) draw = uniform_deviate(random_state, seed);
  EXPECT_EQ(draw, 0.0);
}

TEST_F(DeviatesTest, NormalPairsFromZeroState) {
  int32_t seed = -1;
  EXPECT_NEAR(normal_deviate(random_state, seed), -0.216511452570, 5e-13);
  const int draw_index = random_state.draw_index;
  EXPECT_NEAR(normal_deviate(random_state, seed), 0.775349115233, 5e-13);
  EXPECT_EQ(random_state.draw_index, draw_index) << "the cached deviate needs no draw";
}

TEST_F(DeviatesTest, DriverPreparationThenMixedDraws) {
  struct known {
    int32_t seed;
    double u1, u2, z;
  };
  const known table[] = {{-1, 0.23184824999999998, 0.9095479999999999, 0.866511562738},
                         {-1456527829, 0.6661532499999999, 0.501001, 1.22112645821}};
  for (const known& k : table) {
    random_state = generator_state{};
    int32_t seed = k.seed;
    uniform_deviate(random_state, seed);
    clear_cached_normal(random_state);
    // These equal the second and third draws of the seed's table row, so clearing the cached
    // normal consumes no uniform draw.
    EXPECT_EQ(uniform_deviate(random_state, seed), k.u1);
    EXPECT_EQ(uniform_deviate(random_state, seed), k.u2);
    EXPECT_NEAR(normal_deviate(random_state, seed), k.z, 5e-12);
  }
}

TEST_F(DeviatesTest, ReinitialisingRestartsSequenceButKeepsCachedNormal) {
  int32_t seed = -7;
  const std::vector<double> first = uniform_draws(seed, 5);
  // The seed is still -7 here because uniform_draws worked on a copy. This normal draw therefore
  // restarts the state before it caches the pair's second value.
  normal_deviate(random_state, seed);  // leaves one value cached
  const double cached = random_state.cached_normal;
  seed = -7;
  EXPECT_EQ(uniform_draws(seed, 5), first);
  EXPECT_EQ(normal_deviate(random_state, seed), cached);
}

TEST_F(DeviatesTest, NonNegativeSeedFromZeroStateStillInitialises) {
  // Without initialisation the generator would return 0.0 forever and the
  // polar method would never accept a pair; ~s stands in for s >= 0.
  const struct {
    int32_t seed;
    int32_t stand_in;
  } table[] = {{0, -1}, {1, -2}, {2147483647, -2147483647 - 1}};
  for (const auto& k : table) {
    random_state = generator_state{};
    const std::vector<double> got = uniform_draws(k.seed, 4);
    random_state = generator_state{};
    // Each non-negative seed's draws must equal those of its bitwise complement, both taken from a
    // zeroed state.
    EXPECT_EQ(got, uniform_draws(k.stand_in, 4)) << "seed " << k.seed;
    int32_t seed = k.seed;  // a normal draw from the zero state ends too
    random_state = generator_state{};
    EXPECT_TRUE(std::isfinite(normal_deviate(random_state, seed)));
  }
}

TEST_F(DeviatesTest, NonNegativeSeedAfterInitialisationOnlyAdvances) {
  int32_t seed = -1;
  uniform_deviate(random_state, seed);
  int32_t other = 0;
  // The result is the second draw of seed -1's sequence: seed 0 neither restarted the state nor
  // was rewritten.
  EXPECT_EQ(uniform_deviate(random_state, other), 0.23184824999999998);
  EXPECT_EQ(other, 0);
}

}  // namespace
