/*
 * Exposes two Python functions that work on NumPy arrays of points. variogram returns the
 * empirical variogram's classes. fit_variogram runs the whole study and returns the chosen model's
 * keywords, a table of every candidate and the cross-validation arrays. Both copy and check their
 * input into C++ vectors, then release the GIL while the counting or the study runs on every
 * hardware thread, and build Python objects only after taking the GIL back. fit_variogram issues
 * the study's warnings as Python RuntimeWarnings before it raises any failure reason as
 * ValueError.
 */
#include "python/variogram_functions.h"

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "cli/variogram_words.h"
#include "variogram/variogram_study.h"

namespace py = pybind11;

namespace {

using double_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// forcecast with c_style hands over contiguous doubles, so the range from data() to data() +
// size() copies every element in order. An array of two or more dimensions is rejected, not
// flattened.
std::vector<double> values_of(const double_array& a, const char* name) {
  if (a.ndim() != 1) throw py::value_error(std::string(name) + " must be one-dimensional");
  return std::vector<double>(a.data(), a.data() + a.size());
}

// x, y and values as vectors of one length; values as their base-10
// logarithms with cm_log.
void read_points(const double_array& x, const double_array& y, const double_array& values, bool cm_log,
                 std::vector<double>& px, std::vector<double>& py_, std::vector<double>& pv) {
  px = values_of(x, "x");
  py_ = values_of(y, "y");
  pv = values_of(values, "values");
  if (px.size() != py_.size() || px.size() != pv.size()) {
    throw py::value_error("x, y and values must have one length, not " + std::to_string(px.size()) + ", " +
                          std::to_string(py_.size()) + " and " + std::to_string(pv.size()));
  }
  // !(v > 0.0) also rejects NaN, because NaN compares false. Example: a value of 100 becomes 2,
  // and 0.01 becomes -2.
  if (cm_log) {
    for (double& v : pv) {
      if (!(v > 0.0)) throw py::value_error("cm_log=True takes the values' logarithms: each must be above 0");
      v = std::log10(v);
    }
  }
}

double distance_or_default(const py::object& value, const char* name) {
  // None gives 0, which callers read as "use the default". A given value must be finite and above
  // 0, so 0 never comes from the user, and NaN fails the !(d > 0.0) test.
  if (value.is_none()) return 0.0;
  const double d = value.cast<double>();
  if (!(d > 0.0) || !std::isfinite(d)) throw py::value_error(std::string(name) + " must be a finite number above 0");
  return d;
}

int default_threads() {
  // hardware_concurrency returns 0 when the count is unknown, so the study then runs on one
  // thread.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

py::array_t<double> array_of(const std::vector<double>& v) {
  // With no base object, pybind11 copies v into the new array, so the array outlives the vector.
  return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

py::dict empirical_variogram(const double_array& x, const double_array& y, const double_array& values, const py::object& cutoff,
                   const py::object& width, bool anisotropy) {
  std::vector<double> px, py_, pv;
  read_points(x, y, values, false, px, py_, pv);
  if (px.empty()) throw py::value_error("no points");
  // The defaults come from the points' coordinates and are computed even when the caller's options
  // replace them.
  lag_classes classes = default_lag_classes(px.data(), py_.data(), px.size());
  const double given_cutoff = distance_or_default(cutoff, "cutoff");
  const double given_width = distance_or_default(width, "width");
  // A given cutoff replaces both defaults, with a 15th of it as the width: cutoff 300 gives width
  // 20. A given width then overrides only the width.
  if (given_cutoff > 0.0) classes = {given_cutoff, given_cutoff / 15.0};
  if (given_width > 0.0) classes.width = given_width;
  // These checks run after the overrides, and the negated comparisons also catch NaN. Only a
  // default cutoff can reach 0 here, because a given one is above 0.
  if (!(classes.width <= classes.cutoff)) throw py::value_error("the width is above the cutoff");
  if (!(classes.cutoff > 0.0)) throw py::value_error("all points lie at one place");
  for (std::size_t k = 0; k < px.size(); ++k) {
    // The message counts points from 1, so a bad first point is reported as "point 1".
    if (!std::isfinite(px[k]) || !std::isfinite(py_[k]) || !std::isfinite(pv[k])) {
      throw py::value_error("point " + std::to_string(k + 1) + " is not finite numbers");
    }
  }
  variogram_study study;
  study.classes = classes;
  study_choices choices;
  choices.anisotropy = anisotropy;
  choices.thread_count = default_threads();
  {
    // The counting reads only the C++ copies and touches no Python object, so other Python threads
    // may run meanwhile.
    py::gil_scoped_release free;
    count_pairs(px, py_, pv, choices, study);
  }
  std::vector<double> lag, gamma;
  std::vector<int64_t> pairs;
  for (const variogram_class& k : study.empirical) {
    // Classes without pairs are dropped together from all three arrays, which keeps lag, gamma and
    // pairs aligned and of one length.
    if (k.pairs == 0) continue;
    lag.push_back(k.lag);
    gamma.push_back(k.gamma);
    pairs.push_back(k.pairs);
  }
  py::dict d;
  d["lag"] = py::array_t<double>(static_cast<py::ssize_t>(lag.size()), lag.data());
  d["gamma"] = py::array_t<double>(static_cast<py::ssize_t>(gamma.size()), gamma.data());
  d["pairs"] = py::array_t<int64_t>(static_cast<py::ssize_t>(pairs.size()), pairs.data());
  d["cutoff"] = classes.cutoff;
  d["width"] = classes.width;
  d["lag_error"] = study.lag_error;
  if (anisotropy) {
    // The lag cells: each one's mean lag vector, semivariance and pairs.
    std::vector<double> cell_x, cell_y, cell_gamma, cell_pairs;
    const lag_cells& cells = study.cells;
    for (std::size_t k = 0; k < cells.pairs.size(); ++k) {
      cell_lag lag{};
      // Cells for which mean_cell_lag gives false are skipped for all four map arrays at once,
      // keeping them aligned.
      if (!mean_cell_lag(cells, k, lag)) continue;
      cell_x.push_back(lag.x);
      cell_y.push_back(lag.y);
      cell_gamma.push_back(lag.gamma);
      cell_pairs.push_back(lag.pairs);
    }
    d["map_x"] = array_of(cell_x);
    d["map_y"] = array_of(cell_y);
    d["map_gamma"] = array_of(cell_gamma);
    d["map_pairs"] = array_of(cell_pairs);
  }
  return d;
}

// The name must equal law_name of one of the four laws exactly, so the match is case-sensitive.
covariance_law law_of(const std::string& name) {
  for (const covariance_law law : {covariance_law::exponential, covariance_law::spherical, covariance_law::gaussian,
                                   covariance_law::matern}) {
    if (name == law_name(law)) return law;
  }
  throw py::value_error("model \"" + name + "\" is unknown: exponential, spherical, gaussian or matern");
}

py::dict fit_variogram_study(const double_array& x, const double_array& y, const double_array& values,
                       const py::object& models, bool nugget, const std::string& kriging, bool cm_log,
                       bool cross_validation, const py::object& cutoff, const py::object& width, bool anisotropy) {
  std::vector<double> px, py_, pv;
  read_points(x, y, values, cm_log, px, py_, pv);
  study_choices choices;
  choices.cutoff = distance_or_default(cutoff, "cutoff");
  choices.width = distance_or_default(width, "width");
  // None keeps the default candidates in choices. Any iterable of names replaces them, an unknown
  // name raises through law_of before the study runs, and an empty iterable raises.
  if (!models.is_none()) {
    choices.candidates.clear();
    for (const py::handle name : models) choices.candidates.push_back(law_of(name.cast<std::string>()));
    if (choices.candidates.empty()) throw py::value_error("models names no model");
  }
  if (kriging != "simple" && kriging != "ordinary") {
    throw py::value_error("kriging \"" + kriging + "\" is unknown: simple or ordinary");
  }
  choices.with_nugget = nugget;
  choices.ordinary_kriging = kriging == "ordinary";
  choices.cross_validation = cross_validation;
  choices.anisotropy = anisotropy;
  choices.thread_count = default_threads();
  variogram_study study;
  std::vector<std::string> warnings;
  std::string reason;
  {
    py::gil_scoped_release free;
    // An empty reason means success. Warnings are collected even when the study fails.
    reason = study_variogram(px, py_, pv, choices, study, warnings);
  }
  // The warnings are issued before the reason is raised, so a failing call still shows them.
  const py::object warn = py::module_::import("warnings").attr("warn");
  for (std::string w : warnings) {
    // This drops a leading "warning: " (9 characters) and trailing newlines. Stack level 2
    // attributes each warning to the caller of fit_variogram.
    if (w.rfind("warning: ", 0) == 0) w.erase(0, 9);
    while (!w.empty() && w.back() == '\n') w.pop_back();
    warn(w, py::module_::import("builtins").attr("RuntimeWarning"), 2);
  }
  if (!reason.empty()) throw py::value_error(reason);

  // study.chosen indexes study.candidates, and it is read only after the study succeeded.
  const studied_candidate& best = study.candidates[study.chosen];
  const randgrid_model_words words = model_words(study.mean, best.fit);
  py::dict w;
  // The words hold text formatted for the command-line line. stod turns that text back into
  // numbers, so the Python values carry exactly the printed digits.
  w["average"] = std::stod(words.average);
  w["stand_dev"] = std::stod(words.stand_dev);
  w["corr_x"] = std::stod(words.length_x);
  w["corr_y"] = std::stod(words.length_y);
  w["model"] = words.model;
  // nu and angle are empty strings when the chosen model has neither, and the keys are then left
  // out.
  if (!words.nu.empty()) w["nu"] = std::stod(words.nu);
  if (!words.angle.empty()) w["angle"] = std::stod(words.angle);
  w["units"] = "map";

  py::list table;
  for (const studied_candidate& c : study.candidates) {
    py::dict row;
    row["model"] = law_name(c.fit.law);
    row["nugget"] = c.fit.nugget;
    row["partial_sill"] = c.fit.partial_sill;
    row["range"] = c.fit.range;
    // range_y and angle appear in each row only with anisotropy, while nu is always present: None
    // unless the law is Matern.
    if (anisotropy) {
      row["range_y"] = c.fit.range_y;
      row["angle"] = c.fit.angle_degrees;
    }
    row["nu"] = c.fit.law == covariance_law::matern ? py::object(py::float_(c.fit.nu)) : py::object(py::none());
    row["objective"] = c.fit.objective;
    // The error columns appear only for candidates that were cross-validated.
    if (c.cross_validated) {
      row["mean_error"] = c.summary.mean_error;
      row["rmse"] = c.summary.root_mean_square;
      row["mean_squared_z"] = c.summary.mean_squared_z;
    }
    table.append(row);
  }
  py::dict cv;
  if (best.cross_validated) {
    std::vector<double> cx, cy, cvalue, prediction, error, sd;
    for (std::size_t k = 0; k < best.data.size(); ++k) {
      // cross_validated_data maps the k-th result to its point's index i. The value comes from pv,
      // so it holds the base-10 logarithm when cm_log is true.
      const std::size_t i = study.cross_validated_data[k];
      cx.push_back(px[i]);
      cy.push_back(py_[i]);
      cvalue.push_back(pv[i]);
      prediction.push_back(best.data[k].prediction);
      error.push_back(best.data[k].residual);
      sd.push_back(best.data[k].sd);
    }
    const auto array = [](const std::vector<double>& v) {
      return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
    };
    cv["x"] = array(cx);
    cv["y"] = array(cy);
    cv["value"] = array(cvalue);
    cv["prediction"] = array(prediction);
    cv["error"] = array(error);
    cv["sd"] = array(sd);
  }
  py::dict result;
  result["words"] = w;
  result["chosen"] = law_name(best.fit.law);
  result["candidates"] = table;
  // This dict is empty when the chosen model was not cross-validated.
  result["cross_validation"] = cv;
  result["line"] = words_line(words);
  return result;
}

constexpr const char* variogram_doc = R"(variogram(x, y, values, *, cutoff=None, width=None, anisotropy=False)

The empirical variogram of values at the points (x, y), as
randgrid-variogram counts it (every pair within the cutoff at its exact
distance up to 50,000 points, by the lag map above): a dict of NumPy arrays
lag (the mean distance of each class's pairs), gamma (the semivariance) and
pairs, for the classes that hold pairs, with the cutoff and width used
(default: 0.33333 of the points' bounding-box diagonal, and a 15th of the
cutoff) and lag_error (0, or the most a lag counted on the lag map's nodes
can be off). With anisotropy=True also the lag map's cells half a class
wide: map_x, map_y (each cell's mean lag vector), map_gamma and map_pairs.)";

constexpr const char* fit_doc = R"(fit_variogram(x, y, values, *, models=None, nugget=True, anisotropy=False, kriging="simple", cm_log=False, crossvalidation=True, cutoff=None, width=None)

randgrid-variogram's study of values at the points (x, y): the empirical
variogram, each candidate model (models: names among "exponential",
"spherical", "gaussian", "matern"; default all four) fitted by weighted
least squares (with a nugget unless nugget=False; with anisotropy=True two
lengths and an angle, over the lag map's cells), cross-validated by
leave-one-out kriging ("simple" with the values' mean, or "ordinary"), and
the best chosen. Returns a dict: "words", the keywords that give
randgrid.field() the chosen model (average, stand_dev, corr_x, corr_y,
model, nu for matern, angle with anisotropy, units):

    fit = randgrid.fit_variogram(x, y, z)
    k = randgrid.field(400, 300, xll=500000, yll=4100000, cs=25, **fit["words"])

"line", the same as randgrid-variogram's last line; "chosen"; "candidates",
one dict per fitted model; "cross_validation", the chosen model's arrays x,
y, value, prediction, error (value - prediction) and sd. cm_log=True fits
the values' base-10 logarithms. A model that cannot be fitted gives a
RuntimeWarning; bad input raises ValueError.)";

}  // namespace

void add_variogram_functions(py::module_& m) {
  // Everything after x, y and values is keyword-only. A cutoff or width of None falls back to the
  // defaults computed from the points.
  m.def("variogram", &empirical_variogram, variogram_doc, py::arg("x"), py::arg("y"), py::arg("values"), py::kw_only(),
        py::arg("cutoff") = py::none(), py::arg("width") = py::none(), py::arg("anisotropy") = false);
  // pybind11 binds py::arg names by position, so the Python keyword crossvalidation fills the
  // cross_validation parameter.
  m.def("fit_variogram", &fit_variogram_study, fit_doc, py::arg("x"), py::arg("y"), py::arg("values"), py::kw_only(),
        py::arg("models") = py::none(), py::arg("nugget") = true, py::arg("kriging") = "simple",
        py::arg("cm_log") = false, py::arg("crossvalidation") = true, py::arg("cutoff") = py::none(),
        py::arg("width") = py::none(), py::arg("anisotropy") = false);
}
