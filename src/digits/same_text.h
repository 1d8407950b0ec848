// Proofs that every double of an interval is written with one and the same
// text, for the certified separable synthesis.
//
// Both decisions are one-sided: true is a proof, false only means "not
// proven" (the caller then computes the exact value). They rest on two facts:
// the real form depends only on the value rounded correctly to 8 significant
// digits (and on the sign of a zero), and correct rounding is monotone, so
// if both ends of an interval round to the same decimal, so does everything
// between them.
#pragma once

#include "digits/cell_rows.h"

// True when every double from lo to hi (lo <= hi) has the real form of lo.
// A fast test decides almost every interval; the few near a rounding
// boundary, a decade edge, zero or the ends of the double range are decided
// by the real form's own exact comparison (same_real_form).
bool same_real_form_between(double lo, double hi);

// True when every synthesis value v in [lo, hi] is written with the same
// cell text: the writer's transform (one rounded product by the standard
// deviation, one rounded sum with the mean, then under cm_log the
// platform's power of ten) is applied to both ends and the texts compared.
// Intervals that touch zero are never certified: the sign of a zero could
// reach the text.
bool same_cell_text_between(double lo, double hi, const cell_transform& transform);

// The fast test's table, for vector versions of it: entry e -
// same_text_lowest_decade is 10^(7 - e) correctly rounded, for decades
// same_text_lowest_decade .. same_text_highest_decade.
inline constexpr int same_text_lowest_decade = -280;
inline constexpr int same_text_highest_decade = 290;
extern const double* const same_text_decade_scales;
