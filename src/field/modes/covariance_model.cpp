/*
 * Turns a covariance model into the numbers each mode feeds to the sum. These are a radius from a
 * uniform draw, a frame of lengths in cells with the rotation's cosine and sine, and the mode's
 * coefficient pair. For nested models it also gives the cumulated structure thresholds.
 * make_model_frame comes first, scaled_frame adapts its result to each structure, and
 * mode_coefficients maps every drawn radius and direction through that frame.
 */
#include "field/modes/covariance_model.h"

#include <cmath>

double mode_radius(covariance_law law, double nu, double u) {
  switch (law) {
    // U = 1 gives radius 0, and U = exp(-1) gives 2.
    case covariance_law::gaussian: return 2.0 * std::sqrt(-std::log(u));
    case covariance_law::exponential: return std::sqrt(1.0 / (u * u) - 1.0);
    case covariance_law::matern: return std::sqrt(std::pow(u, -1.0 / nu) - 1.0);
    case covariance_law::classic:
    case covariance_law::spherical: break;
  }
  // The classic radius is a normal deviate and the spherical one takes two
  // draws: the caller draws them.
  return 0.0;
}

double angle_within_a_turn(double degrees) { return std::fmod(degrees, 360.0); }

model_frame make_model_frame(const covariance_model& m, int32_t mode_count) {
  model_frame f{};
  if (m.map_units) {
    f.length_x = m.length_x / m.cell_size;
    f.length_y = m.length_y / m.cell_size;
  } else {
    // For example, N = 500 modes and a length of 0.5 give 0.5 * 499 = 249.5 cells.
    const double span = static_cast<double>(mode_count - 1);
    f.length_x = m.length_x * span;
    f.length_y = m.length_y * span;
  }
  // Whole quarter turns exactly: angle=90 swaps the axes, angle=180 is the
  // unrotated field's pairs with both signs changed.
  const double a = angle_within_a_turn(m.angle);
  const double quarters = a / 90.0;
  if (quarters == std::floor(quarters)) {
    static constexpr double cosines[4] = {1.0, 0.0, -1.0, 0.0};
    static constexpr double sines[4] = {0.0, 1.0, 0.0, -1.0};
    // The double modulo maps negative quarters into 0..3. For example, a = -90 gives quarters = -1
    // and q = 3, so the cosine is 0 and the sine is -1.
    const int q = (static_cast<int>(quarters) % 4 + 4) % 4;
    f.cos_angle = cosines[q];
    f.sin_angle = sines[q];
  } else {
    constexpr double radians_per_degree = 3.141592653589793 / 180.0;
    const double alpha = a * radians_per_degree;
    f.cos_angle = std::cos(alpha);
    f.sin_angle = std::sin(alpha);
  }
  return f;
}

coefficient_pair mode_coefficients(const model_frame& f, double radius, double sin_theta, double cos_theta) {
  const double xi = radius * sin_theta / f.length_x;
  const double eta = radius * cos_theta / f.length_y;
  const double along = xi * f.cos_angle;
  const double across = eta * f.sin_angle;
  const double rise = xi * f.sin_angle;
  const double run = eta * f.cos_angle;
  // At angle 0 (ca = 1, sa = 0) this gives px = xi and py = eta exactly.
  return {along - across, rise + run};
}

model_frame scaled_frame(const model_frame& f, double scale) {
  model_frame g = f;
  g.length_x = f.length_x * scale;
  g.length_y = f.length_y * scale;
  return g;
}

std::vector<model_structure> modelled_structures(const covariance_model& m) {
  // The nugget alone gives no structures. With no nugget either, the model is the single law with
  // share 1 and scale 1.
  if (m.structures.empty() && m.nugget_share > 0.0) return {};  // white noise alone
  if (m.structures.empty()) return {model_structure{m.law, 1.0, 1.0}};
  return m.structures;
}

bool has_law(const covariance_model& m, covariance_law law) {
  for (const model_structure& s : modelled_structures(m)) {
    if (s.law == law) return true;
  }
  return false;
}

std::vector<double> structure_thresholds(const covariance_model& m) {
  const std::vector<model_structure> structures = modelled_structures(m);
  // Every entry starts at 1.0, and the loop skips the last one, so W_J stays exactly 1 whatever
  // the rounded sum of shares would give. For example, shares 0.3 and 0.5 with w0 = 0.2 give
  // [0.375, 1].
  std::vector<double> thresholds(structures.size(), 1.0);
  const double modelled = 1.0 - m.nugget_share;
  double cumulated = 0.0;
  // Writing the bound as j + 1 < size keeps an empty list from wrapping the unsigned index.
  for (std::size_t j = 0; j + 1 < structures.size(); ++j) {
    cumulated = cumulated + structures[j].share / modelled;
    thresholds[j] = cumulated;
  }
  return thresholds;
}
