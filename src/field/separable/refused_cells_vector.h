// The direct sum of cells from anywhere in the grid, packed into the vector
// lanes, with the bits the direct kernel gives each of them in its own
// group (separable_kernels::direct_cells); written once for any vector
// width, see row_kernel_vector.h for the lanes type.
//
// Why the bits can be had this way. The library's vector cosine takes one
// of three argument reductions for the whole vector: the first when every
// lane is below 15 in magnitude (|x| < 15, strictly), else the second when
// every lane is below 1e14 (|x| < 1e14, strictly), else the third (which a
// NaN or an infinity also selects, since it compares below nothing). Within
// a reduction every operation is lane by lane. So a lane's result is a
// function of its own argument and of the reduction its vector takes, and
// the reduction is the "class" (0, 1 or 2 for the three ranges) of the
// largest magnitude among the vector's lanes.
//
// The class a cell's group takes at mode l needs no cosine: the group's
// argument for lane x is s(x) = fl(fl(fl(fl(st x) + u) k) + ph), and each
// step is a rounding (itself non-decreasing) of a monotone function of the
// previous result, so s is monotone in x (rising or falling with the signs
// of st and k). The largest |s| over the group's lanes is therefore
// reached at its smallest or its largest x: two arguments per mode, formed
// by the direct kernel's own operations, settle the class exactly.
//
// A packed vector then gives a lane its group's bits when the vector takes
// that lane's required class. Mostly it already does (the lanes' own
// arguments reach the same class); otherwise the lanes are split by
// required class, and each class gets one call in which the other lanes
// hold a filler of exactly that class (if every lane needs the class and
// none reaches it, two calls: the filler in lane 0, then in lane 1).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "field/direct/row_kernel_vector.h"
#include "field/separable/separable_kernel.h"

// The reductions' limits: at or above the first in magnitude the second
// reduction starts, at or above the second the third.
inline constexpr double second_reduction_from = 15.0;
inline constexpr double third_reduction_from = 1e14;

// A value of each class, for lanes that only steer the reduction.
inline constexpr double reduction_fillers[3] = {0.0, 1024.0, 0x1p60};

// Lanes whose argument is at or above a limit in magnitude (NaN counts as
// above, as it does for the library).
template <class lanes>
unsigned reaching(typename lanes::vector s, double limit) {
  constexpr unsigned all_lanes = (1u << lanes::width) - 1;
  return ~lanes::mask_bits(lanes::lt(lanes::abs(s), lanes::broadcast(limit))) & all_lanes;
}

// The cosines of s, each lane under the reduction of its required class
// (required[c]: the lanes of class c). own[c]: the lanes whose own argument
// is of class c, each at most its required class.
template <class lanes>
typename lanes::vector cosines_by_class(typename lanes::vector s, const unsigned* required, const unsigned* own) {
  using v = typename lanes::vector;
  constexpr unsigned all_lanes = (1u << lanes::width) - 1;
  v result = s;
  for (int cls = 0; cls < 3; ++cls) {
    const unsigned lanes_of_class = required[cls];
    if (lanes_of_class == 0) continue;
    const auto in_class = lanes::mask_from_bits(lanes_of_class);
    const v filler = lanes::broadcast(reduction_fillers[cls]);
    const v trial = lanes::select(in_class, s, filler);
    if (lanes_of_class != all_lanes || (own[cls] & lanes_of_class) != 0) {
      // A lane of this class steers the vector: a filler, or one of the
      // lanes itself.
      result = lanes::select(in_class, lanes::cos(trial), result);
      continue;
    }
    // Every lane needs this class and none reaches it: the filler takes
    // lane 0's place for the others, then lane 1's for lane 0.
    const v others = lanes::cos(lanes::select(lanes::mask_from_bits(all_lanes & ~1u), trial, filler));
    const v first = lanes::cos(lanes::select(lanes::mask_from_bits(all_lanes & ~2u), trial, filler));
    result = lanes::select(lanes::mask_from_bits(1u), first, others);
  }
  return result;
}

// Class masks of the arguments s: own[c] has the lanes of class c.
template <class lanes>
void classes_of(typename lanes::vector s, unsigned* own) {
  constexpr unsigned all_lanes = (1u << lanes::width) - 1;
  const unsigned second = reaching<lanes>(s, second_reduction_from);
  const unsigned third = reaching<lanes>(s, third_reduction_from);
  own[0] = ~second & all_lanes;
  own[1] = second & ~third;
  own[2] = third;
}

// One mode's cosines of one vector of cells, each lane under its group's
// reduction. safe: no argument of these cells' groups can reach the third
// class (checked by the caller), so a vector whose own lanes are all of the
// second class needs nothing more.
template <class lanes, bool safe>
typename lanes::vector cells_cosines(typename lanes::vector s, typename lanes::vector sin_angle,
                                     typename lanes::vector x_low, typename lanes::vector x_high,
                                     typename lanes::vector row_term, typename lanes::vector k,
                                     typename lanes::vector phase) {
  constexpr unsigned all_lanes = (1u << lanes::width) - 1;
  if (safe && reaching<lanes>(s, second_reduction_from) == all_lanes) [[likely]] return lanes::cos(s);
  unsigned own[3];
  unsigned low_class[3];
  unsigned high_class[3];
  classes_of<lanes>(s, own);
  classes_of<lanes>(direct_argument<lanes>(sin_angle, x_low, row_term, k, phase), low_class);
  classes_of<lanes>(direct_argument<lanes>(sin_angle, x_high, row_term, k, phase), high_class);
  // The group's class: the larger of its two ends'.
  unsigned required[3];
  required[2] = low_class[2] | high_class[2];
  required[1] = (low_class[1] | high_class[1]) & ~required[2];
  required[0] = all_lanes & ~required[1] & ~required[2];
  // The vector takes the largest class among its own lanes.
  const int natural = own[2] != 0 ? 2 : own[1] != 0 ? 1 : 0;
  if (required[natural] == all_lanes) [[likely]] return lanes::cos(s);
  return cosines_by_class<lanes>(s, required, own);
}

// Two vectors of cells over every mode: two independent cosines in flight,
// as the direct kernel keeps them.
template <class lanes, bool safe0, bool safe1>
void direct_cells_sums(const mode_terms& modes, const double* cos_angle, const direct_cell_lanes& cells, int32_t j0,
                       int32_t j1, double* sums) {
  using v = typename lanes::vector;
  const v x0 = lanes::load(cells.x + j0);
  const v y0 = lanes::load(cells.y + j0);
  const v low0 = lanes::load(cells.x_low + j0);
  const v high0 = lanes::load(cells.x_high + j0);
  const v x1 = lanes::load(cells.x + j1);
  const v y1 = lanes::load(cells.y + j1);
  const v low1 = lanes::load(cells.x_low + j1);
  const v high1 = lanes::load(cells.x_high + j1);
  v sum0 = lanes::zero();
  v sum1 = lanes::zero();
  for (int32_t l = 0; l < modes.count; ++l) {
    const v sin_angle = lanes::broadcast(modes.sin_angle[l]);
    const v cos_angle_l = lanes::broadcast(cos_angle[l]);
    const v k = lanes::broadcast(modes.wave_number[l]);
    const v phase = lanes::broadcast(modes.phase[l]);
    // The row terms as the direct kernel's caller forms them for each row.
    const v row_term0 = lanes::mul(cos_angle_l, y0);
    const v row_term1 = lanes::mul(cos_angle_l, y1);
    const v s0 = direct_argument<lanes>(sin_angle, x0, row_term0, k, phase);
    const v s1 = direct_argument<lanes>(sin_angle, x1, row_term1, k, phase);
    sum0 = lanes::add(sum0, cells_cosines<lanes, safe0>(s0, sin_angle, low0, high0, row_term0, k, phase));
    sum1 = lanes::add(sum1, cells_cosines<lanes, safe1>(s1, sin_angle, low1, high1, row_term1, k, phase));
  }
  lanes::store(sums + j0, sum0);
  lanes::store(sums + j1, sum1);
}

// See separable_kernels::direct_cells.
template <class lanes>
void direct_cells_vector(const mode_terms& modes, const double* cos_angle, const direct_cell_lanes& cells,
                         int32_t count, double* sums) {
  using v = typename lanes::vector;
  constexpr int width = lanes::width;
  // Bounds on every argument's magnitude, from the largest coefficients:
  // |s| <= (max |k st| |x| + max |k ct| |y| + max |ph|) up to a few
  // roundings, which the factor 1 + 1e-6 covers.
  double most_sin = 0.0;
  double most_cos = 0.0;
  double most_phase = 0.0;
  bool finite = true;
  for (int32_t l = 0; l < modes.count; ++l) {
    const double sin_part = std::fabs(modes.wave_number[l] * modes.sin_angle[l]);
    const double cos_part = std::fabs(modes.wave_number[l] * cos_angle[l]);
    const double phase = std::fabs(modes.phase[l]);
    finite = finite && std::isfinite(sin_part) && std::isfinite(cos_part) && std::isfinite(phase);
    most_sin = std::max(most_sin, sin_part);
    most_cos = std::max(most_cos, cos_part);
    most_phase = std::max(most_phase, phase);
  }
  // Not finite, or possibly at the limit: every mode checks every class.
  const auto safe = [&](int32_t j) {
    const v x_reach = lanes::max(lanes::abs(lanes::load(cells.x_low + j)), lanes::abs(lanes::load(cells.x_high + j)));
    v reach = lanes::add(lanes::mul(lanes::broadcast(most_sin), x_reach),
                         lanes::mul(lanes::broadcast(most_cos), lanes::abs(lanes::load(cells.y + j))));
    reach = lanes::mul(lanes::add(reach, lanes::broadcast(most_phase)), lanes::broadcast(1.0 + 1e-6));
    return finite && reaching<lanes>(reach, third_reduction_from) == 0;
  };
  for (int32_t j = 0; j < count; j += 2 * width) {
    // An odd last vector goes with itself.
    const int32_t j1 = j + width < count ? j + width : j;
    const bool safe0 = safe(j);
    const bool safe1 = safe(j1);
    if (safe0 && safe1) {
      direct_cells_sums<lanes, true, true>(modes, cos_angle, cells, j, j1, sums);
    } else {
      direct_cells_sums<lanes, false, false>(modes, cos_angle, cells, j, j1, sums);
    }
  }
}
