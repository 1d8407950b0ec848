/*
 * Runs one variogram command from its words. It reads the settings, then loads points from a grid
 * file, or through GDAL from a raster's cells or a point layer, takes base-10 logarithms when
 * asked, and hands the coordinates and values to study_variogram. From the study it builds the
 * outputs asked for (a CSV table of classes and models, a cross-validation CSV, a PNG picture)
 * through run_outputs, and places them all together only after every one is written and finished.
 * Only after that are the summary lines, the candidate table and the chosen model's words printed.
 * Any failure goes through fail, which prints its line and sets status 1 and a failure kind.
 */
#include "library/variogram_run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "cli/printable_path.h"
#include "cli/variogram_words.h"
#include "conditioning/measured_points.h"
#include "output/gdal/gdal_library.h"
#include "output/files/grid_file.h"
#include "variogram/directional_variogram.h"
#include "variogram/grid_file_points.h"
#include "variogram/raster_points.h"
#include "variogram/variogram_picture.h"
#include "variogram/variogram_study.h"

namespace {

// Pads with trailing spaces to width for the candidate table's fixed columns; longer text is
// returned whole, so it pushes the later columns right.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The outputs of a run: each finished under its temporary name as it is
// made, all put in place together at the end, so that a failure leaves
// every old file.
struct run_outputs {
  // A deque, so that adding a file never moves the ones added before; place takes their addresses.
  std::deque<grid_file> files;
  // Kept in step with files: names[k] labels files[k] in failure lines.
  std::vector<std::string> names;

  // Returns the failure line, or nothing.
  std::string add(const std::string& path, const char* what, const std::string& bytes) {
    grid_file& file = files.emplace_back();
    names.push_back(std::string(what) + " \"" + printable_path(path) + "\"");
    if (open_grid_file(file, path) && write_grid_bytes(file, bytes) && finish_grid_file(file)) return {};
    discard_grid_file(file);
    return "cannot write " + names.back() + ": " + std::strerror(file.error) + "\n";
  }

  // Renames every finished file at once. On failure it names the first file whose error is set, or
  // the first file when none is. With no outputs there is nothing to rename, and it succeeds.
  std::string place() {
    std::vector<grid_file*> all;
    for (grid_file& file : files) all.push_back(&file);
    if (place_grid_files(all)) return {};
    for (std::size_t k = 0; k < files.size(); ++k) {
      if (files[k].error != 0) return "cannot write " + names[k] + ": " + std::strerror(files[k].error) + "\n";
    }
    return "cannot write " + names.front() + "\n";
  }
};

// A direction's columns: its classes and each candidate's model along it.
struct direction_columns {
  // Column prefix, as "major" or "minor".
  const char* name;
  // The direction in degrees, turned to radians when the models are evaluated along it.
  double degrees;
  // Indexed like the empirical classes: table_text reads classes[j] for each empirical index j, so
  // it needs at least as many.
  std::vector<variogram_class> classes;
};

// A header, then one row per empirical class that has pairs. Each candidate's column is its fitted
// gamma at the class lag. Each direction adds its lag, gamma and pairs, then each candidate's
// anisotropic model at that lag along the direction.
std::string table_text(const std::vector<variogram_class>& classes, const std::vector<studied_candidate>& candidates,
                       const std::vector<direction_columns>& directions) {
  std::string text = "lag,gamma,pairs";
  for (const studied_candidate& c : candidates) text.append(",").append(law_name(c.fit.law));
  for (const direction_columns& d : directions) {
    text.append(",").append(d.name).append("_lag,").append(d.name).append("_gamma,").append(d.name).append("_pairs");
    for (const studied_candidate& c : candidates) text.append(",").append(d.name).append("_").append(law_name(c.fit.law));
  }
  text.append("\n");
  for (std::size_t j = 0; j < classes.size(); ++j) {
    const variogram_class& k = classes[j];
    // An empty class drops the whole row, direction columns included.
    if (k.pairs == 0) continue;
    text.append(exact_text(k.lag)).append(",").append(exact_text(k.gamma)).append(",").append(std::to_string(k.pairs));
    for (const studied_candidate& c : candidates) text.append(",").append(exact_text(fitted_gamma(c.fit, k.lag)));
    for (const direction_columns& d : directions) {
      const variogram_class& dk = d.classes[j];
      if (dk.pairs == 0) {
        // Three commas for lag, gamma and pairs and one per candidate keep the columns aligned:
        // with two candidates, five commas.
        text.append(",,,");
        for (std::size_t c = 0; c < candidates.size(); ++c) text.append(",");
        continue;
      }
      text.append(",").append(exact_text(dk.lag)).append(",").append(exact_text(dk.gamma));
      text.append(",").append(std::to_string(dk.pairs));
      // The lag becomes a vector along the direction: at 90 degrees a lag of 10 gives about (0,
      // 10).
      const double radians = d.degrees * (3.141592653589793 / 180.0);
      for (const studied_candidate& c : candidates) {
        text.append(",").append(exact_text(fitted_gamma_at(c.fit, dk.lag * std::cos(radians), dk.lag * std::sin(radians))));
      }
    }
    text.append("\n");
  }
  return text;
}

// One row per cross-validated datum. c.data[k] belongs to point chosen_data[k], so chosen_data
// must hold at least c.data.size() entries. The value column is the one the study used, which is
// the logarithm when logs were taken.
std::string cv_text(const std::vector<measured_point>& points, const std::vector<std::size_t>& chosen_data,
                    const std::vector<double>& values, const studied_candidate& c) {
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

}  // namespace

run_result run_variogram_words(const std::vector<std::string>& words, const run_callbacks& callbacks) {
  run_result result;
  // Everything printed also builds result.message; standard output only gets it when that callback
  // is set.
  const auto out = [&](std::string_view text) {
    result.message.append(text);
    if (callbacks.standard_output) callbacks.standard_output(text);
  };
  // Warnings go only to standard error and never into result.message.
  const auto err = [&](std::string_view text) {
    if (callbacks.standard_error) callbacks.standard_error(text);
  };
  const auto fail = [&](run_failure_kind kind, const std::string& line) {
    out(line);
    result.status = 1;
    result.failure = kind;
    // Moves result out, so each caller returns it at once and uses it no further.
    return std::move(result);
  };
  variogram_settings settings;
  std::vector<std::string> warnings;
  const std::string refusal = read_variogram_words(words, settings, warnings);
  // The warnings are shown even when the words are refused.
  for (const std::string& warning : warnings) err(warning);
  if (!refusal.empty()) return fail(run_failure_kind::words, refusal);
  const std::string named = "data \"" + printable_path(settings.data_path) + "\"";

  // The points: a grid file's cells, or any point layer GDAL reads.
  std::vector<measured_point> points;
  std::string reason;
  point_lattice raster_lattice;
  // True for a grid file; a GDAL read clears it when the data turned out to be a point layer, and
  // the lattice is only handed to the study when it is set.
  bool is_raster = true;
  // A grid file is read without GDAL, so GDAL is loaded only for other data.
  if (looks_like_grid_file(settings.data_path)) {
    if (!read_grid_file_points(settings.data_path, points, reason, &raster_lattice)) {
      return fail(run_failure_kind::file, "cannot read " + named + ": " + reason + "\n");
    }
  } else {
    const gdal_functions* gdal = load_gdal(reason);
    if (gdal == nullptr) return fail(run_failure_kind::file, "cannot read " + named + ": GDAL cannot be loaded: " + reason + "\n");
    const raster_reading raster = read_raster_points(*gdal, settings.data_path, points, reason, &raster_lattice);
    if (raster == raster_reading::failed) return fail(run_failure_kind::file, "cannot read " + named + ": " + reason + "\n");
    is_raster = raster == raster_reading::read;
    // A failed raster read stops the run; only a file that is no raster falls back to reading a
    // point layer.
    if (raster == raster_reading::not_a_raster &&
        !read_measured_points(*gdal, settings.data_path, settings.data_field, settings.log_values, points, reason)) {
      return fail(run_failure_kind::file, "cannot read " + named + ": " + reason + "\n");
    }
  }
  std::vector<double> x, y, values;
  for (const measured_point& p : points) {
    // Written as not-greater-than so that a NaN value is refused too. With logs, a value of 100 is
    // studied as 2.
    if (settings.log_values && !(p.value > 0.0)) {
      return fail(run_failure_kind::words, "cannot use " + named + ": a value at or below 0 has no logarithm\n");
    }
    x.push_back(p.x);
    y.push_back(p.y);
    values.push_back(settings.log_values ? std::log10(p.value) : p.value);
  }
  study_choices choices;
  choices.cutoff = settings.cutoff;
  choices.width = settings.width;
  choices.candidates = settings.candidates;
  choices.with_nugget = settings.with_nugget;
  choices.ordinary_kriging = settings.ordinary_kriging;
  choices.cross_validation = settings.cross_validation;
  choices.anisotropy = settings.anisotropy;
  if (is_raster) choices.raster_lattice = &raster_lattice;
  const unsigned cores = std::thread::hardware_concurrency();
  // A thread count of 0 or less means one per core; where the number of cores is unknown (0), one
  // thread.
  choices.thread_count = settings.thread_count > 0 ? settings.thread_count : static_cast<int>(std::max(cores, 1u));
  variogram_study study;
  std::vector<std::string> study_warnings;
  // reason is reused for the study's refusal; empty means success.
  reason = study_variogram(x, y, values, choices, study, study_warnings);
  for (const std::string& warning : study_warnings) err(warning);
  if (!reason.empty()) return fail(run_failure_kind::words, "cannot use " + named + ": " + reason + "\n");
  const std::vector<studied_candidate>& candidates = study.candidates;
  const std::size_t best = study.chosen;
  const lag_classes& classes = study.classes;
  const std::vector<variogram_class>& empirical = study.empirical;
  const std::vector<std::size_t>& chosen_data = study.cross_validated_data;

  // Every output is made, then all are put in place, before the table is
  // printed.
  run_outputs outputs;
  std::string failure;
  std::vector<direction_columns> directions;
  if (settings.anisotropy) {
    // The chosen model's two axes, each within 22.5 degrees.
    const double along = candidates[best].fit.angle_degrees;
    // The major axis follows the chosen fit's angle and the minor lies 90 degrees from it.
    directions.push_back({"major", along, directional_variogram(study.cells, classes, along, 22.5)});
    directions.push_back({"minor", along + 90.0, directional_variogram(study.cells, classes, along + 90.0, 22.5)});
  }
  if (!settings.table_path.empty()) {
    failure = outputs.add(settings.table_path, "table", table_text(empirical, candidates, directions));
  }
  // The cross-validation file is made only when cross-validation ran, even if a path was given.
  if (failure.empty() && !settings.cv_path.empty() && settings.cross_validation) {
    failure = outputs.add(settings.cv_path, "cross-validation", cv_text(points, chosen_data, values, candidates[best]));
  }
  if (failure.empty() && !settings.png_path.empty()) {
    std::vector<variogram_curve> curves;
    for (const studied_candidate& c : candidates) curves.push_back({c.fit, law_name(c.fit.law)});
    const std::string title = "empirical variogram of " + std::to_string(points.size()) + " points";
    // An empty picture is the only failure this step reports, and it is given as a lack of memory.
    const std::string png = variogram_picture_png(empirical, classes.cutoff, curves, best, title);
    failure = png.empty() ? "cannot write png picture \"" + printable_path(settings.png_path) + "\": " +
                                std::strerror(ENOMEM) + "\n"
                          : outputs.add(settings.png_path, "png picture", png);
  }
  // Placing is tried only when every output was written and finished.
  if (failure.empty()) failure = outputs.place();
  if (!failure.empty()) {
    // Discards any temporaries still held, so every earlier file keeps its old content.
    for (grid_file& file : outputs.files) discard_grid_file(file);
    return fail(run_failure_kind::file, failure);
  }
  int32_t class_count = 0;
  // Counts the classes with pairs, the same ones the table has rows for.
  for (const variogram_class& k : empirical) class_count += k.pairs > 0 ? 1 : 0;
  out(std::to_string(points.size()) + " points, " + std::to_string(study.pairs) + " pairs in " + std::to_string(class_count) +
      " distance classes of " + number_text(classes.width, 6) + " up to " + number_text(classes.cutoff, 6) + "\n");
  if (study.lag_map) {
    // A lag error of 0 means the raster's own cells served as nodes; otherwise the node spacing
    // and the largest lag error are reported.
    out(study.lag_error == 0.0
            ? "counted by the lag map on the raster's cells: every lag exact\n"
            : "counted by the lag map on nodes " + number_text(study.node_spacing, 4) +
                  " apart: every lag within " + number_text(study.lag_error, 4) + " of its pair's distance\n");
  }
  out("\n");
  const bool anisotropy = settings.anisotropy;
  out(padded("model", 13) + padded("nugget", 13) + padded("partial sill", 13) + padded("range", 13) +
      (anisotropy ? padded("range y", 13) + padded("angle", 8) : std::string()) + padded("nu", 8) +
      padded("objective", 13) + padded("mean error", 13) + padded("rmse", 13) + "mean z^2\n");
  for (const studied_candidate& c : candidates) {
    std::string line = padded(law_name(c.fit.law), 13) + padded(number_text(c.fit.nugget, 6), 13) +
                       padded(number_text(c.fit.partial_sill, 6), 13) + padded(number_text(c.fit.range, 6), 13) +
                       (anisotropy ? padded(number_text(c.fit.range_y, 6), 13) +
                                         padded(number_text(c.fit.angle_degrees == 0.0 ? 0.0 : c.fit.angle_degrees, 4), 8)
                                   : std::string()) +
                       padded(c.fit.law == covariance_law::matern ? number_text(c.fit.nu, 4) : "-", 8) +
                       padded(number_text(c.fit.objective, 6), 13);
    if (c.cross_validated) {
      line += padded(number_text(c.summary.mean_error, 4), 13) + padded(number_text(c.summary.root_mean_square, 6), 13) +
              number_text(c.summary.mean_squared_z, 4);
    } else {
      // A single "-" stands in for all three cross-validation columns.
      line += "-";
    }
    out(line + "\n");
  }
  // States the rule that chose the model: the lowest cross-validated RMSE when cross-validation
  // ran, else the least weighted sum of squares.
  out(std::string("\nchosen: ") + law_name(candidates[best].fit.law) +
      (settings.cross_validation ? " (the least root mean square error of the cross-validation)"
                                 : " (the least weighted sum of squares)") +
      "\n");
  // The words that give randgrid the chosen model, with the study's mean.
  out(words_line(model_words(study.mean, candidates[best].fit)) + "\n");
  return result;
}
