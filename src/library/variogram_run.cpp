#include "library/variogram_run.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>
#include <thread>

#include "cli/printable_path.h"
#include "cli/variogram_words.h"
#include "conditioning/kriging.h"
#include "conditioning/measured_points.h"
#include "output/gdal_library.h"
#include "output/grid_file.h"
#include "variogram/cross_validation.h"
#include "variogram/exact_variogram.h"
#include "variogram/grid_file_points.h"
#include "variogram/lag_classes.h"
#include "variogram/variogram_fit.h"
#include "variogram/variogram_picture.h"

namespace {

// The most data cross-validated at once: the covariance and its inverse
// factor are n^2 doubles each (800 MB apiece here), the work n^3.
constexpr std::size_t most_cross_validated = 10000;

// A number with digits significant digits, the same text whatever the
// locale.
std::string number_text(double value, int digits) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  return std::string(text, result.ptr);
}

// The shortest text that reads back as the same double.
std::string exact_text(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

struct candidate {
  fitted_variogram fit;
  bool cross_validated = false;
  cross_validation_summary summary;
  std::vector<cross_validated_datum> data;
};

// Writes one output whole: its text into a temporary file renamed over
// the name. Returns the failure line, or nothing.
std::string write_output(const std::string& path, const char* what, const std::string& text) {
  grid_file file;
  bool written = open_grid_file(file, path) && write_grid_bytes(file, text);
  if (written) {
    written = close_grid_file(file);
  } else {
    discard_grid_file(file);
  }
  if (written) return {};
  return std::string("cannot write ") + what + " \"" + printable_path(path) + "\": " + std::strerror(file.error) + "\n";
}

std::string table_text(const std::vector<variogram_class>& classes, const std::vector<candidate>& candidates) {
  std::string text = "lag,gamma,pairs";
  for (const candidate& c : candidates) text.append(",").append(law_name(c.fit.law));
  text.append("\n");
  for (const variogram_class& k : classes) {
    if (k.pairs == 0) continue;
    text.append(exact_text(k.lag)).append(",").append(exact_text(k.gamma)).append(",").append(std::to_string(k.pairs));
    for (const candidate& c : candidates) text.append(",").append(exact_text(fitted_gamma(c.fit, k.lag)));
    text.append("\n");
  }
  return text;
}

std::string cv_text(const std::vector<measured_point>& points, const std::vector<std::size_t>& chosen_data,
                    const std::vector<double>& values, const candidate& c) {
  std::string text = "x,y,value,prediction,error,sd\n";
  for (std::size_t k = 0; k < c.data.size(); ++k) {
    const std::size_t i = chosen_data[k];
    const cross_validated_datum& d = c.data[k];
    text.append(exact_text(points[i].x)).append(",").append(exact_text(points[i].y)).append(",");
    text.append(exact_text(values[i])).append(",").append(exact_text(d.prediction)).append(",");
    text.append(exact_text(d.residual)).append(",").append(exact_text(d.sd)).append("\n");
  }
  return text;
}

// The words that give randgrid the fitted model: average, stand.dev.,
// the two lengths, the nested model word with the nugget's share, and
// lengths in map units.
std::string randgrid_words(double average, const fitted_variogram& fit) {
  const double sill = fit.nugget + fit.partial_sill;
  const std::string length = number_text(fit.range, 6);
  std::string words = number_text(average, 6) + " " + number_text(std::sqrt(sill), 6) + " " + length + " " + length +
                      " model=";
  // Shares to four decimals, the structure's the rest of 1, so that they
  // add up to 1 as randgrid asks.
  const double nugget_share = std::round(fit.nugget / sill * 1e4) / 1e4;
  if (fit.nugget > 0.0 && nugget_share > 0.0) {
    char shares[64];
    const int whole = static_cast<int>(std::lround(nugget_share * 1e4));
    std::snprintf(shares, sizeof shares, "nugget:0.%04d,%s:%d.%04d", whole, law_name(fit.law),
                  (10000 - whole) / 10000, (10000 - whole) % 10000);
    words += shares;
  } else {
    words += law_name(fit.law);
  }
  if (fit.law == covariance_law::matern) words += " nu=" + number_text(fit.nu, 4);
  return words + " units=map";
}

}  // namespace

run_result run_variogram_words(const std::vector<std::string>& words, const run_callbacks& callbacks) {
  run_result result;
  const auto out = [&](std::string_view text) {
    result.message.append(text);
    if (callbacks.standard_output) callbacks.standard_output(text);
  };
  const auto err = [&](std::string_view text) {
    if (callbacks.standard_error) callbacks.standard_error(text);
  };
  const auto fail = [&](run_failure_kind kind, const std::string& line) {
    out(line);
    result.status = 1;
    result.failure = kind;
    return std::move(result);
  };
  variogram_settings settings;
  std::vector<std::string> warnings;
  const std::string refusal = read_variogram_words(words, settings, warnings);
  for (const std::string& warning : warnings) err(warning);
  if (!refusal.empty()) return fail(run_failure_kind::words, refusal);
  const std::string named = "data \"" + printable_path(settings.data_path) + "\"";

  // The points: a grid file's cells, or any point layer GDAL reads.
  std::vector<measured_point> points;
  std::string reason;
  if (looks_like_grid_file(settings.data_path)) {
    if (!read_grid_file_points(settings.data_path, points, reason)) {
      return fail(run_failure_kind::file, "cannot read " + named + ": " + reason + "\n");
    }
  } else {
    const gdal_functions* gdal = load_gdal(reason);
    if (gdal == nullptr) return fail(run_failure_kind::file, "cannot read " + named + ": GDAL cannot be loaded: " + reason + "\n");
    if (!read_measured_points(*gdal, settings.data_path, settings.data_field, settings.log_values, points, reason)) {
      return fail(run_failure_kind::file, "cannot read " + named + ": " + reason + "\n");
    }
  }
  std::vector<double> x, y, values;
  for (const measured_point& p : points) {
    if (settings.log_values && !(p.value > 0.0)) {
      return fail(run_failure_kind::words, "cannot use " + named + ": a value at or below 0 has no logarithm\n");
    }
    x.push_back(p.x);
    y.push_back(p.y);
    values.push_back(settings.log_values ? std::log10(p.value) : p.value);
  }
  if (points.size() < 3) {
    return fail(run_failure_kind::words,
                "cannot use " + named + ": " + std::to_string(points.size()) + " points, a variogram needs 3 or more\n");
  }
  if (std::all_of(values.begin(), values.end(), [&](double v) { return v == values[0]; })) {
    return fail(run_failure_kind::words, "cannot use " + named + ": every value is the same, nothing varies\n");
  }
  lag_classes classes = default_lag_classes(x.data(), y.data(), x.size());
  if (settings.cutoff > 0.0) classes = {settings.cutoff, settings.cutoff / 15.0};
  if (settings.width > 0.0) classes.width = settings.width;
  if (!(classes.width <= classes.cutoff)) {
    return fail(run_failure_kind::words, "width " + number_text(classes.width, 6) + " is above the cutoff " +
                                             number_text(classes.cutoff, 6) + "\n");
  }
  const unsigned cores = std::thread::hardware_concurrency();
  const int threads = settings.thread_count > 0 ? settings.thread_count : static_cast<int>(std::max(cores, 1u));
  const std::vector<variogram_class> empirical = exact_variogram(x, y, values, classes, threads);
  int64_t pairs = 0;
  for (const variogram_class& k : empirical) pairs += k.pairs;
  if (pairs == 0) {
    return fail(run_failure_kind::words,
                "cannot use " + named + ": no pair of points lies within the cutoff " + number_text(classes.cutoff, 6) + "\n");
  }

  // The data cross-validated: all, or a random 10,000 (the same for the
  // same data).
  std::vector<std::size_t> chosen_data(points.size());
  for (std::size_t i = 0; i < chosen_data.size(); ++i) chosen_data[i] = i;
  if (settings.cross_validation && chosen_data.size() > most_cross_validated) {
    std::mt19937_64 random(20261214);
    std::shuffle(chosen_data.begin(), chosen_data.end(), random);
    chosen_data.resize(most_cross_validated);
    std::sort(chosen_data.begin(), chosen_data.end());
    err("warning: " + std::to_string(points.size()) + " points: the cross-validation takes a random " +
        std::to_string(most_cross_validated) + " of them\n");
  }
  std::vector<double> cx, cy, cv;
  for (const std::size_t i : chosen_data) {
    cx.push_back(x[i]);
    cy.push_back(y[i]);
    cv.push_back(values[i]);
  }

  std::vector<candidate> candidates;
  for (const covariance_law law : settings.candidates) {
    fit_choices choices;
    choices.with_nugget = settings.with_nugget;
    candidate c;
    c.fit = fit_variogram(empirical, law, choices);
    if (!c.fit.fitted) {
      err(std::string("warning: model ") + law_name(law) + " cannot be fitted: fewer than 3 distance classes hold pairs\n");
      continue;
    }
    if (c.fit.range_at_bound || !(c.fit.partial_sill > 0.0)) {
      err(std::string("warning: model ") + law_name(law) +
          " cannot be fitted: its range runs to the end of the search (" + number_text(c.fit.range, 6) +
          "), the classes show no sill within reach, or no spatial structure\n");
      continue;
    }
    if (settings.cross_validation) {
      c.cross_validated = cross_validate(cx, cy, cv, c.fit,
                                         settings.ordinary_kriging ? kriging_kind::ordinary : kriging_kind::simple, c.data);
      if (c.cross_validated) {
        c.summary = summarize(c.data);
      } else {
        err(std::string("warning: model ") + law_name(law) +
            " cannot be cross-validated: its covariance of the data is not numerically positive definite\n");
      }
    }
    candidates.push_back(std::move(c));
  }
  if (candidates.empty()) return fail(run_failure_kind::words, "cannot use " + named + ": no candidate model could be fitted\n");

  // The best: the least root mean square error of the cross-validation,
  // or without it the least objective.
  std::size_t best = candidates.size();
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const candidate& c = candidates[k];
    if (settings.cross_validation && !c.cross_validated) continue;
    if (best == candidates.size()) {
      best = k;
      continue;
    }
    const candidate& b = candidates[best];
    const bool better = settings.cross_validation ? c.summary.root_mean_square < b.summary.root_mean_square
                                                  : c.fit.objective < b.fit.objective;
    if (better) best = k;
  }
  if (best == candidates.size()) {
    return fail(run_failure_kind::words, "cannot use " + named + ": no candidate model could be cross-validated\n");
  }

  // Every output is made before any is printed as done.
  if (!settings.table_path.empty()) {
    if (std::string line = write_output(settings.table_path, "table", table_text(empirical, candidates)); !line.empty()) {
      return fail(run_failure_kind::file, line);
    }
  }
  if (!settings.cv_path.empty() && settings.cross_validation) {
    const std::string line = write_output(settings.cv_path, "cross-validation", cv_text(points, chosen_data, values, candidates[best]));
    if (!line.empty()) return fail(run_failure_kind::file, line);
  }

  if (!settings.png_path.empty()) {
    std::vector<variogram_curve> curves;
    for (const candidate& c : candidates) curves.push_back({c.fit, law_name(c.fit.law)});
    const std::string title = "empirical variogram of " + std::to_string(points.size()) + " points";
    if (!write_variogram_picture(settings.png_path, empirical, classes.cutoff, curves, best, title, reason)) {
      return fail(run_failure_kind::file, "cannot write png picture \"" + printable_path(settings.png_path) + "\": " + reason + "\n");
    }
  }
  double mean = 0.0;
  for (const double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  int32_t class_count = 0;
  for (const variogram_class& k : empirical) class_count += k.pairs > 0 ? 1 : 0;
  out(std::to_string(points.size()) + " points, " + std::to_string(pairs) + " pairs in " + std::to_string(class_count) +
      " distance classes of " + number_text(classes.width, 6) + " up to " + number_text(classes.cutoff, 6) + "\n\n");
  out(padded("model", 13) + padded("nugget", 13) + padded("partial sill", 13) + padded("range", 13) + padded("nu", 8) +
      padded("objective", 13) + padded("mean error", 13) + padded("rmse", 13) + "mean z^2\n");
  for (const candidate& c : candidates) {
    std::string line = padded(law_name(c.fit.law), 13) + padded(number_text(c.fit.nugget, 6), 13) +
                       padded(number_text(c.fit.partial_sill, 6), 13) + padded(number_text(c.fit.range, 6), 13) +
                       padded(c.fit.law == covariance_law::matern ? number_text(c.fit.nu, 4) : "-", 8) +
                       padded(number_text(c.fit.objective, 6), 13);
    if (c.cross_validated) {
      line += padded(number_text(c.summary.mean_error, 4), 13) + padded(number_text(c.summary.root_mean_square, 6), 13) +
              number_text(c.summary.mean_squared_z, 4);
    } else {
      line += "-";
    }
    out(line + "\n");
  }
  out(std::string("\nchosen: ") + law_name(candidates[best].fit.law) +
      (settings.cross_validation ? " (the least root mean square error of the cross-validation)"
                                 : " (the least weighted sum of squares)") +
      "\n");
  out(randgrid_words(mean, candidates[best].fit) + "\n");
  return result;
}
