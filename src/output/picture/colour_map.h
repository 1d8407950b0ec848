// The colour map of the quick-look picture: viridis, a perceptually uniform
// map (equal steps in value look like equal steps in colour, and its
// lightness rises monotonically, so it also reads in grey and for most
// colour-blind viewers). 256 entries from dark blue-violet to yellow.
#pragma once

#include <array>
#include <cstdint>

struct rgb_colour {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

inline constexpr int colour_map_size = 256;

extern const std::array<rgb_colour, colour_map_size> viridis_colours;

// The entry for t in [0, 1]: 256 equal bins, t = 1 in the last one. Values
// outside [0, 1] take the nearest end.
rgb_colour colour_at(double t);
