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
//   rho   = the radius: for "classic" the next normal deviate (which may
//           take several uniform draws); for the other models
//           U = fl(1 - u3), in (0, 1] since u3 lies in [0, 1), and
//             gaussian     rho = fl(2 * sqrt(-log(U)))
//             exponential  rho = sqrt(fl(fl(1 / fl(U * U)) - 1))
//             matern       rho = sqrt(fl(pow(U, fl(-1 / nu)) - 1))
// (sqrt, 1 / and - are correctly rounded; log and pow are the C library's.)
// These are the inverse radial distribution functions of the isotropic 2-D
// spectral densities exp(-rho^2 / 4), (1 + rho^2)^(-3/2) and
// (1 + rho^2)^(-(nu + 1)), whose covariances are exp(-h^2), exp(-h) and
// 2^(1 - nu) / Gamma(nu) h^nu K_nu(h). "classic" is the original field's law:
// a normal radius, whose covariance is E_theta[exp(-(h . (sin, cos))^2 / 2)].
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

enum class covariance_law { classic, gaussian, exponential, matern };

inline constexpr double default_matern_nu = 1.0;
// Below this nu the largest radius the generator can give (U = 2.5e-7)
// exceeds 1e65 and soon the double range; such modes would only add noise
// of rounding. (The refusal's text says 0.05.)
inline constexpr double least_matern_nu = 0.05;

struct covariance_model {
  covariance_law law = covariance_law::classic;
  double nu = default_matern_nu;  // matern only
  double angle = 0.0;             // degrees, counterclockwise from east
  bool map_units = false;         // lengths in the units of cs
  double cell_size = 0.0;         // cs, used with map_units
  double length_x = 1.0;          // corr-length-x and corr-length-y as given
  double length_y = 1.0;
};

// The angle with its whole turns taken off, toward 0 (fmod, exact): in
// (-360, 360) with the angle's sign. angle=360, -360 and 720 are angle=0,
// angle=370 is angle=10 and angle=-370 is angle=-10, byte for byte. -10 and
// 350 name one direction but keep their own bytes (their sines differ in
// the last bits), as files written with either always had.
double angle_within_a_turn(double degrees);

// The classic law at angle 0 in the original units: the original field,
// computed by the original operations (generate_field.h).
inline bool is_original_field(const covariance_model& m) {
  return m.law == covariance_law::classic && angle_within_a_turn(m.angle) == 0.0 && !m.map_units;
}

// The radius of a gaussian, exponential or matern mode from U in (0, 1].
double mode_radius(covariance_law law, double nu, double u);

struct model_frame {
  double length_x;  // lx and ly, in cells
  double length_y;
  double cos_angle;  // ca and sa
  double sin_angle;
};

model_frame make_model_frame(const covariance_model& m, int32_t mode_count);

struct coefficient_pair {
  double px;
  double py;
};

coefficient_pair mode_coefficients(const model_frame& f, double radius, double sin_theta, double cos_theta);
