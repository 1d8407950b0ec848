// The radius of a mode of the spherical model, C(h) = 1 - 1.5 h + 0.5 h^3
// for h < 1 and 0 beyond.
//
// The spherical covariance is the normalized volume shared by two balls of
// diameter 1 whose centres lie h apart, a 3-D covariance; a plane section of
// a 3-D field has it exactly. So a mode's 2-D wave vector is the projection
// of a 3-D wave vector drawn from the 3-D spectral law, whose radial density
// has a closed-form distribution function. With u = k / 2 (k the 3-D wave
// number) and j1(u) = (sin u - u cos u) / u^2 the radial density of u is
// (6 / pi) j1(u)^2 and
//   F3(u) = (2 / pi) [Si(2u) - (u^2 + (1 + u^2) sin^2 u - u sin 2u) / u^3],
//   S3(u) = 1 - F3(u)
//         = (2 / pi) [(pi / 2 - Si(2u)) + (u^2 + (1 + u^2) sin^2 u - u sin 2u) / u^3].
// The direction is uniform on the sphere, so the cosine of the polar angle
// is uniform on [0, 1] and the projection's length is k sin(psi),
// sin(psi) = sqrt(V (2 - V)) for V uniform on (0, 1]. Averaged over psi the
// section's characteristic function is sin(k h) / (k h), the 3-D one, whose
// mean over the law of k is C(h).
#pragma once

// Si(x) = int_0^x sin(t) / t dt, for x >= 0.
double sine_integral(double x);

// pi / 2 - Si(x), for x >= 0, without the cancellation of the difference
// where x is large.
double sine_integral_tail(double x);

// The tail S3(u) = P(k / 2 > u) of the 3-D radial law.
double spherical_tail(double u);

// The 3-D wave number k = 2u with S3(u) = U, for U in (0, 1]: U = 1 gives 0,
// and k grows like 6 / (pi U) as U goes to 0.
double spherical_wave_number(double U);

// The radius of a mode: fl(k * s) with k = spherical_wave_number(U) and
// s = sqrt(fl(V * fl(2 - V))), U and V in (0, 1].
double spherical_radius(double U, double V);
