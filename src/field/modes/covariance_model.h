// The covariance models of the field and the coefficient pair each mode
// feeds to the sum.
//
// Every model writes value(r, c) = F * sum_l cos(px_l * x + py_l * yN + phi_l)
// with F = sqrt(2 / N), x = c - 1 the column and yN = -(r - 1) the northward
// row coordinate, both in cells (the file's first row is the northern one),
// and per mode a phase phi_l and a coefficient pair (px_l, py_l) in radians
// per cell. Over the random modes the covariance of two cells d = (dx, dyN)
// apart is E[cos(px dx + py dyN)], the characteristic function of the wave
// vector: a model is the law of (px, py).
//
// A mode takes three numbers of the generator, in this order:
//   theta = fl(u1 * 6.28318530718)       direction
//   phi   = fl(u2 * 6.28318530718)       phase
//   [j     = the structure, for a nested model only (below)]
//   rho   = the radius: for "classic" the next normal deviate (which may
//           take several uniform draws); for the other models
//           U = fl(1 - u3), in (0, 1] since u3 lies in [0, 1), and
//             gaussian     rho = fl(2 * sqrt(-log(U)))
//             exponential  rho = sqrt(fl(fl(1 / fl(U * U)) - 1))
//             matern       rho = sqrt(fl(pow(U, fl(-1 / nu)) - 1))
//             spherical    rho = fl(k * sqrt(fl(V * fl(2 - V)))), with
//                          k the 3-D wave number of U (spherical_radius.h)
//                          and V = fl(1 - u4) from a fourth draw
// (sqrt, 1 / and - are correctly rounded; log and pow are the C library's.)
// These are the inverse radial distribution functions of the isotropic 2-D
// spectral densities exp(-rho^2 / 4), (1 + rho^2)^(-3/2) and
// (1 + rho^2)^(-(nu + 1)), whose covariances are exp(-h^2), exp(-h) and
// 2^(1 - nu) / Gamma(nu) h^nu K_nu(h). "classic" is the original field's law:
// a normal radius, whose covariance is E_theta[exp(-(h . (sin, cos))^2 / 2)].
// The spherical radius is the projection onto the plane of a 3-D wave
// vector; its covariance is 1 - 1.5 h + 0.5 h^3 for h < 1, 0 beyond.
//
// Nested structures (model=NAME:SHARE:SCALE,...): the modelled structures
// j = 1..J share the N modes. With the nugget's share w0 each structure's
// probability is q_j = fl(share_j / fl(1 - w0)), cumulated as W_j =
// fl(W_(j-1) + q_j) with W_J = 1 exactly; for J >= 2 a mode draws
// us = u3 after its phase, its structure is the first j with us < W_j, and
// its radius then takes the following draws of structure j's law. The law
// of the wave vector is the mixture sum_j q_j mu_j, so the covariance is
// sum_j q_j C_j. Structure j's frame has the lengths lx and ly each times
// its SCALE (one rounding; a SCALE of 1 changes nothing). One structure
// draws no structure deviate: it draws exactly what it always drew.
//
// With the direction st = sin(theta), ct = cos(theta) (the C library's, as in
// the classic field), the lengths lx, ly in cells (below) and the angle's
// cosine ca and sine sa, the pair is, in this order of roundings:
//   xi  = fl(fl(rho * st) / lx)          along corr-length-x
//   eta = fl(fl(rho * ct) / ly)          along corr-length-y
//   px  = fl(fl(xi * ca) - fl(eta * sa))
//   py  = fl(fl(xi * sa) + fl(eta * ca))
// so px dx + py dyN = xi d1 + eta d2 with d1 = dx ca + dyN sa along the
// rotated x axis and d2 = -dx sa + dyN ca across it: the covariance is the
// model's C(h) at h = sqrt((d1 / lx)^2 + (d2 / ly)^2).
//
// Lengths in cells: lx = fl(corr-length-x / cs) with units=map, else
// lx = fl(corr-length-x * (N - 1)) (the original unit, N - 1 cell widths);
// likewise ly. The angle: alpha = fl(a * fl(pi / 180)) with a the angle
// within a turn (below), ca = cos(alpha) and sa = sin(alpha); a multiple of
// 90 degrees gives exact 0 and +-1 instead.
#pragma once

#include <cstdint>
#include <vector>

enum class covariance_law { classic, gaussian, exponential, matern, spherical };

inline constexpr double default_matern_nu = 1.0;
// Below this nu the largest radius the generator can give (U = 2.5e-7)
// exceeds 1e65 and soon the double range; such modes would only add noise
// of rounding. (The refusal's text says 0.05.)
inline constexpr double least_matern_nu = 0.05;

// One modelled structure of a nested model.
struct model_structure {
  covariance_law law = covariance_law::classic;
  double share = 1.0;  // its fraction of the variance
  double scale = 1.0;  // multiplies both correlation lengths
};

struct covariance_model {
  covariance_law law = covariance_law::classic;  // the one structure's law
  double nu = default_matern_nu;  // every matern structure's
  double angle = 0.0;             // degrees, counterclockwise from east
  bool map_units = false;         // lengths in the units of cs
  double cell_size = 0.0;         // cs, used with map_units
  double length_x = 1.0;          // corr-length-x and corr-length-y as given
  double length_y = 1.0;
  // The modelled structures of a model word in their order (those of share
  // 0 left out); empty for the one structure `law` with share 1 and scale 1
  // and no nugget, or for the nugget alone.
  std::vector<model_structure> structures{};
  double nugget_share = 0.0;  // w0, the white noise's fraction of the variance
};

// The modelled structures the modes are drawn from: structures, or the one
// of `law`. Empty for a model of nugget alone.
std::vector<model_structure> modelled_structures(const covariance_model& m);

// True when some modelled structure has the law.
bool has_law(const covariance_model& m, covariance_law law);

// The angle with its whole turns taken off, toward 0 (fmod, exact): in
// (-360, 360) with the angle's sign. angle=360, -360 and 720 are angle=0,
// angle=370 is angle=10 and angle=-370 is angle=-10, byte for byte. -10 and
// 350 name one direction but keep their own bytes (their sines differ in
// the last bits), as files written with either always had.
double angle_within_a_turn(double degrees);

// The classic law at angle 0 in the original units: the original field,
// computed by the original operations (generate_field.h).
// (The nugget, added to each cell afterwards, does not change the modes.)
inline bool is_original_field(const covariance_model& m) {
  return m.law == covariance_law::classic && angle_within_a_turn(m.angle) == 0.0 && !m.map_units &&
         ((m.structures.empty() && m.nugget_share == 0.0) ||
          (m.structures.size() == 1 && m.structures[0].law == covariance_law::classic && m.structures[0].scale == 1.0));
}

// The radius of a gaussian, exponential or matern mode from U in (0, 1]
// (0 for the classic and spherical laws, whose radii take other draws).
double mode_radius(covariance_law law, double nu, double u);

struct model_frame {
  double length_x;  // lx and ly, in cells
  double length_y;
  double cos_angle;  // ca and sa
  double sin_angle;
};

model_frame make_model_frame(const covariance_model& m, int32_t mode_count);

// The frame of a structure: both lengths times its scale.
model_frame scaled_frame(const model_frame& f, double scale);

// The cumulated probabilities W_1..W_J of the modelled structures (above),
// the last exactly 1.
std::vector<double> structure_thresholds(const covariance_model& m);

struct coefficient_pair {
  double px;
  double py;
};

coefficient_pair mode_coefficients(const model_frame& f, double radius, double sin_theta, double cos_theta);
