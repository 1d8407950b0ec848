/*
 * Turns values measured at points into a fitted variogram model and the words that hand that model
 * to randgrid. study_variogram checks the data and sets the distance classes. It then has
 * count_pairs fill study.empirical, exactly or above most_counted_exactly points on a lattice, and
 * fits each candidate law. It may cross-validate each fit on at most most_cross_validated data,
 * then picks the one with the least error. Every result lands in the one variogram_study the
 * caller passes, so its candidates and chosen index mean something only after a call that returned
 * an empty string. model_words and words_line then turn a chosen fit into randgrid's text.
 */
#include "variogram/variogram_study.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

#include "cli/variogram_words.h"
#include "conditioning/kriging.h"
#include "variogram/anisotropic_fit.h"
#include "variogram/exact_lag_cells.h"
#include "variogram/lattice_variogram.h"

// to_chars ignores the locale and writes no terminating zero, so the text runs from the buffer's
// start to result.ptr; e.g. 0.1234567 with 6 digits gives 0.123457.
std::string number_text(double value, int digits) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  return std::string(text, result.ptr);
}

// Without a format or precision to_chars gives the shortest text that reads back as the same
// double, e.g. 0.1 as "0.1" rather than a 17-digit expansion.
std::string exact_text(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

void count_pairs(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& values,
                 const study_choices& choices, variogram_study& study) {
  const std::size_t n = values.size();
  // A thread count of 0 or below still runs one thread.
  const int threads = std::max(choices.thread_count, 1);
  // Lag cells half a class wide: fine enough to see the direction, few
  // enough for a fit of a fraction of a second.
  if (choices.anisotropy) study.cells = empty_lag_cells(study.classes.cutoff, study.classes.width / 2.0);
  // Without anisotropy cells stays null, and the exact path then skips add_exact_lag_cells.
  lag_cells* cells = choices.anisotropy ? &study.cells : nullptr;
  // Reset first, since study may hold an earlier call's lag map; it turns true only when a lattice
  // did the count.
  study.lag_map = false;
  // Up to most_counted_exactly points every pair is counted at its exact distance; only above it
  // is a lattice tried.
  if (n > most_counted_exactly) {
    point_lattice snapped;
    const point_lattice* lattice = choices.raster_lattice;
    // A raster's own lattice is used unless its nodes within the cutoff exceed four times
    // most_lattice_nodes; then, or without a raster, the points are snapped to a lattice built
    // here.
    if (lattice == nullptr || lattice_plane_nodes(*lattice, study.classes.cutoff) > 4 * most_lattice_nodes) {
      // Nodes at most an eighth of a class apart, or the pairs are few
      // enough (a cutoff small against the data's spread) to count.
      snapped = snapped_lattice(x, y, study.classes.cutoff, study.classes.width / 8.0);
      // A snapped lattice with no columns counts as none, which leads to the exact count below.
      lattice = snapped.columns > 0 ? &snapped : nullptr;
    }
    if (lattice != nullptr &&
        lattice_variogram(*lattice, x, y, values, study.classes, threads, study.empirical, cells)) {
      study.lag_map = true;
      // The larger magnitude of dx and dy, taken with fabs.
      study.node_spacing = std::max(std::fabs(lattice->dx), std::fabs(lattice->dy));
      study.lag_error = lattice->lag_error;
    }
  }
  if (!study.lag_map) {
    // Reached with few points, with no usable lattice, or when lattice_variogram returned false,
    // so the classes are never left unfilled.
    study.empirical = exact_variogram(x, y, values, study.classes, threads);
    if (cells != nullptr) add_exact_lag_cells(x, y, values, study.classes.cutoff, threads, *cells);
  }
}

// Refusals come at the first failed check, in this order: too few points, a non-finite number,
// constant values, width above cutoff, zero cutoff, no pairs, no candidate fitted, none
// cross-validated.
std::string study_variogram(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& values,
                            const study_choices& choices, variogram_study& study, std::vector<std::string>& warnings) {
  const std::size_t n = values.size();
  if (n < 3) return std::to_string(n) + " points, a variogram needs 3 or more";
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(values[i])) {
      // Points are numbered from 1 in the message.
      return "point " + std::to_string(i + 1) + " is not finite numbers";
    }
  }
  if (std::all_of(values.begin(), values.end(), [&](double v) { return v == values[0]; })) {
    return "every value is the same, nothing varies";
  }
  study.classes = default_lag_classes(x.data(), y.data(), n);
  // A given cutoff replaces the default classes and brings a width of a fifteenth, e.g. cutoff 300
  // gives width 20; a given width then overrides that.
  if (choices.cutoff > 0.0) study.classes = {choices.cutoff, choices.cutoff / 15.0};
  if (choices.width > 0.0) study.classes.width = choices.width;
  // Written as a negation so that a NaN width or cutoff fails the test too.
  if (!(study.classes.width <= study.classes.cutoff)) {
    return "the width " + number_text(study.classes.width, 6) + " is above the cutoff " +
           number_text(study.classes.cutoff, 6);
  }
  // Comes after the width check, so a zero cutoff with a positive width is refused as a width
  // above the cutoff.
  if (!(study.classes.cutoff > 0.0)) return "all points lie at one place";
  count_pairs(x, y, values, choices, study);
  // Summed anew from the classes, whichever counter filled them.
  study.pairs = 0;
  for (const variogram_class& k : study.empirical) study.pairs += k.pairs;
  if (study.pairs == 0) return "no pair of points lies within the cutoff " + number_text(study.classes.cutoff, 6);
  study.mean = 0.0;
  for (const double v : values) study.mean += v;
  study.mean /= static_cast<double>(n);

  // The data cross-validated: all, or a random 10,000 (the same for the
  // same data).
  study.cross_validated_data.resize(n);
  // The identity list first, so without sampling every datum is cross-validated in index order.
  for (std::size_t i = 0; i < n; ++i) study.cross_validated_data[i] = i;
  if (choices.cross_validation && n > most_cross_validated) {
    // A fixed seed gives the same sample for the same n on every run; sorting afterwards puts the
    // kept indices back in ascending order.
    std::mt19937_64 random(20261214);
    std::shuffle(study.cross_validated_data.begin(), study.cross_validated_data.end(), random);
    study.cross_validated_data.resize(most_cross_validated);
    std::sort(study.cross_validated_data.begin(), study.cross_validated_data.end());
    warnings.push_back("warning: " + std::to_string(n) + " points: the cross-validation takes a random " +
                       std::to_string(most_cross_validated) + " of them\n");
  }
  // Copies of just the sampled points, so cross_validate sees at most most_cross_validated data.
  std::vector<double> cx, cy, cv;
  for (const std::size_t i : study.cross_validated_data) {
    cx.push_back(x[i]);
    cy.push_back(y[i]);
    cv.push_back(values[i]);
  }

  study.candidates.clear();
  // Candidates are tried in the order the choices list them; one that fails is warned about and
  // left out, so positions in study.candidates need not match positions in choices.candidates.
  for (const covariance_law law : choices.candidates) {
    fit_choices fitting;
    fitting.with_nugget = choices.with_nugget;
    studied_candidate c;
    c.fit = fit_variogram(study.empirical, law, fitting);
    // Only a successful isotropic fit is passed on to the anisotropic fit over the lag cells.
    if (choices.anisotropy && c.fit.fitted) c.fit = fit_anisotropic_variogram(study.cells, study.classes, c.fit, fitting, std::max(choices.thread_count, 1));
    if (!c.fit.fitted) {
      warnings.push_back(std::string("warning: model ") + law_name(law) +
                         " cannot be fitted: fewer than 3 distance classes hold pairs\n");
      continue;
    }
    // A partial sill of 0, below 0 or NaN is refused just as a range stuck at the search's bound
    // is.
    if (c.fit.range_at_bound || !(c.fit.partial_sill > 0.0)) {
      warnings.push_back(std::string("warning: model ") + law_name(law) +
                         " cannot be fitted: its range runs to the end of the search (" + number_text(c.fit.range, 6) +
                         "), the classes show no sill within reach, or no spatial structure\n");
      continue;
    }
    if (choices.cross_validation) {
      // Simple kriging unless ordinary kriging is asked for; c.data gets one entry per
      // cross-validated datum.
      c.cross_validated = cross_validate(cx, cy, cv, c.fit,
                                         choices.ordinary_kriging ? kriging_kind::ordinary : kriging_kind::simple, c.data);
      if (c.cross_validated) {
        c.summary = summarize(c.data);
      } else {
        warnings.push_back(std::string("warning: model ") + law_name(law) +
                           " cannot be cross-validated: its covariance of the data is not numerically positive definite\n");
      }
    }
    // Kept even when cross-validation failed, so it still shows among the candidates, but the
    // choice below skips it.
    study.candidates.push_back(std::move(c));
  }
  if (study.candidates.empty()) return "no candidate model could be fitted";

  // The best: the least root mean square error of the cross-validation,
  // or without it the least objective.
  std::size_t best = study.candidates.size();
  for (std::size_t k = 0; k < study.candidates.size(); ++k) {
    const studied_candidate& c = study.candidates[k];
    if (choices.cross_validation && !c.cross_validated) continue;
    if (best == study.candidates.size()) {
      best = k;
      continue;
    }
    const studied_candidate& b = study.candidates[best];
    // Strictly less, so on a tie the earlier candidate stays: with errors 0.8, 0.7 and 0.7 the
    // second is chosen.
    const bool better = choices.cross_validation ? c.summary.root_mean_square < b.summary.root_mean_square
                                                 : c.fit.objective < b.fit.objective;
    if (better) best = k;
  }
  // Reachable only with cross-validation on and every candidate failing it.
  if (best == study.candidates.size()) return "no candidate model could be cross-validated";
  study.chosen = best;
  return {};
}

randgrid_model_words model_words(double average, const fitted_variogram& fit) {
  randgrid_model_words words;
  // e.g. nugget 0.2 and partial sill 0.8 give sill 1 and stand_dev "1".
  const double sill = fit.nugget + fit.partial_sill;
  words.average = number_text(average, 6);
  words.stand_dev = number_text(std::sqrt(sill), 6);
  words.length_x = number_text(fit.range, 6);
  // An isotropic fit repeats the x length.
  words.length_y = fit.anisotropic ? number_text(fit.range_y, 6) : words.length_x;
  // The comparison with 0.0 turns -0.0 into 0.0, so the angle never reads "-0".
  if (fit.anisotropic) words.angle = number_text(fit.angle_degrees == 0.0 ? 0.0 : fit.angle_degrees, 4);
  // Shares to four decimals, the structure's the rest of 1, so that they
  // add up to 1 as randgrid asks.
  const int nugget_share = std::min(9999, static_cast<int>(std::lround(fit.nugget / sill * 1e4)));
  // A nugget under 0.00005 of the sill rounds to 0 and leaves just the law's name.
  if (nugget_share > 0) {
    char shares[64];
    std::snprintf(shares, sizeof shares, "nugget:0.%04d,%s:%d.%04d", nugget_share, law_name(fit.law),
                  (10000 - nugget_share) / 10000, (10000 - nugget_share) % 10000);
    words.model = shares;
  } else {
    words.model = law_name(fit.law);
  }
  if (fit.law == covariance_law::matern) words.nu = number_text(fit.nu, 4);
  return words;
}

std::string words_line(const randgrid_model_words& words) {
  // e.g. average 10, deviation 1, lengths 50 and 50 and model exponential give "10 1 50 50
  // model=exponential units=map"; nu comes before angle, each only when set.
  std::string line = words.average + " " + words.stand_dev + " " + words.length_x + " " + words.length_y +
                     " model=" + words.model;
  if (!words.nu.empty()) line += " nu=" + words.nu;
  if (!words.angle.empty()) line += " angle=" + words.angle;
  return line + " units=map";
}
