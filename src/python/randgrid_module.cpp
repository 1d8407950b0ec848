// The Python face of the program: randgrid.field() and randgrid.write()
// turn their arguments into the command line's words and run them through
// the library (library/run_words.h), so that every array and file is the
// program's own for the same words.
#include <pybind11/numpy.h>
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/optional_words.h"
#include "library/field_plan.h"
#include "output/gdal/coordinate_system.h"
#include "library/run_words.h"
#include "python/python_source.h"
#include "python/variogram_functions.h"

namespace py = pybind11;

namespace {

// The library reads each word as a C string, which would end at a NUL: a
// path "victim.txt\0.new" would name victim.txt. Such a word is refused as
// open() refuses it.
std::string whole_word_text(std::string text, const std::string& name) {
  if (text.find('\0') != std::string::npos) throw py::value_error(name + ": embedded null byte");
  return text;
}

std::string type_name(const py::handle& value) { return Py_TYPE(value.ptr())->tp_name; }

// True and False, Python's own or NumPy's.
bool is_bool(const py::handle& value) {
  const std::string type = type_name(value);
  return py::isinstance<py::bool_>(value) || type == "numpy.bool_" || type == "numpy.bool";
}

// Any integral number (an int, a NumPy integer: whatever has __index__) as
// the int it is, in decimal; nothing for other values.
std::optional<std::string> integer_text(const py::handle& value) {
  if (is_bool(value) || PyIndex_Check(value.ptr()) == 0) return std::nullopt;
  const auto exact = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!exact) throw py::error_already_set();
  return py::str(py::handle(exact)).cast<std::string>();
}

// A number as the word the program reads back to the same double: an
// integral number as written, any other the shortest text that round-trips
// its double (Python's repr), or a str as given.
std::string number_word(const py::handle& value, const std::string& name) {
  if (is_bool(value)) throw py::type_error(name + " must be a number, not a bool");
  if (py::isinstance<py::str>(value)) return whole_word_text(value.cast<std::string>(), name);
  if (std::optional<std::string> text = integer_text(value)) return *text;
  PyObject* number = PyNumber_Float(value.ptr());
  if (number == nullptr) {
    PyErr_Clear();
    throw py::type_error(name + " must be a number, not " + type_name(value));
  }
  return py::repr(py::reinterpret_steal<py::float_>(number)).cast<std::string>();
}

// A text or path word: a str, or a path-like object's file system path.
std::string text_word(const py::handle& value, const std::string& name) {
  if (py::isinstance<py::str>(value)) return whole_word_text(value.cast<std::string>(), name);
  py::object path;
  try {
    path = py::module_::import("os").attr("fspath")(value);
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    throw py::type_error(name + " must be a str or a path, not " + type_name(value));
  }
  return whole_word_text(path.cast<std::string>(), name);  // a str or bytes
}

// A yes or no: True or False (Python's or NumPy's), or 1 or 0 as the
// command line's cm_log=1 and cm_log=0.
bool flag_value(const py::handle& value, const std::string& name) {
  if (is_bool(value)) return PyObject_IsTrue(value.ptr()) == 1;
  const std::string takes = name + " takes True or False";
  if (std::optional<std::string> text = integer_text(value)) {
    if (*text == "1" || *text == "0") return *text == "1";
    throw py::value_error(takes + " (or 1 or 0), not " + *text);
  }
  throw py::type_error(takes + ", not " + py::repr(value).cast<std::string>());
}

// The keywords of write() alone: field() makes no files.
bool names_a_file(const std::string& name) {
  return name == "esri" || name == "png" || name == "tif" || name == "crs" || name == "kriged" ||
         name == "kriged_sd" || name == "realizations" || name == "grids" || name == "mean" || name == "sd" ||
         name == "exceed" || name == "stack";
}

// The optional words from the keyword arguments: seed is init_value,
// cm_log a flag, and every other keyword the word of the same name. A
// keyword the program does not know is a TypeError, as Python's own are,
// whatever its value; None stands for a known keyword not given.
void add_optional_words(const py::kwargs& options, bool makes_files, std::vector<std::string>& words,
                        bool& return_seed) {
  for (const auto& [key, value] : options) {
    const std::string name = key.cast<std::string>();
    bool known = name == "return_seed" || name == "seed" || name == "cm_log";
    for (const optional_keyword& k : optional_keywords()) {
      known = known || (k.place == keyword_place::word_start && k.text == name + "=");
    }
    if (!known) throw py::type_error("unexpected keyword argument '" + name + "'");
    if (!makes_files && names_a_file(name)) {
      throw py::type_error("field() makes no files: " + name + "= belongs to write()");
    }
    if (value.is_none()) continue;
    if (name == "return_seed") {
      return_seed = flag_value(value, name);
    } else if (name == "seed") {
      std::optional<std::string> seed = integer_text(value);
      if (!seed) throw py::type_error("seed must be an int, not " + type_name(value));
      words.push_back("init_value=" + *seed);
    } else if (name == "cm_log") {
      words.push_back(flag_value(value, name) ? "cm_log=1" : "cm_log=0");
    } else {
      const bool numeric = name == "nu" || name == "angle" || name == "threads" || name == "modes" ||
                           name == "realizations" || name == "grids";
      words.push_back(name + "=" + (numeric ? number_word(value, name) : text_word(value, name)));
    }
  }
}

// Runs a run (the words, a plan's making or a draw) on a thread of its own
// while this one waits without the GIL, looking for Ctrl-C (Python's signal
// flag) ten times a second: a KeyboardInterrupt asks the run to stop, and
// it ends at its next finished rows, its outputs discarded.
run_result run_with_python(const std::function<run_result(const run_callbacks&)>& work) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  run_callbacks callbacks;
  std::vector<std::string> warnings;
  callbacks.standard_error = [&warnings](std::string_view text) {
    if (text.rfind("warning: ", 0) == 0) warnings.emplace_back(text.substr(9, text.size() - 10));
  };
  callbacks.stop_requested = [stop] { return stop->load(); };
  bool interrupted = false;
  run_result result;
  {
    py::gil_scoped_release unlocked;
    std::future<run_result> running = std::async(std::launch::async, [&] { return work(callbacks); });
    while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      py::gil_scoped_acquire locked;
      if (!interrupted && PyErr_CheckSignals() != 0) {
        interrupted = true;  // the exception stays pending until the run has ended
        stop->store(true);
      }
    }
    result = running.get();
  }
  if (interrupted) throw py::error_already_set();
  for (const std::string& w : warnings) PyErr_WarnEx(PyExc_RuntimeWarning, w.c_str(), 1);
  if (result.status == 0) return result;
  // The program's lines without the newlines around them.
  const std::size_t start = result.message.find_first_not_of('\n');
  const std::string message =
      start == std::string::npos ? std::string() : result.message.substr(start, result.message.find_last_not_of('\n') - start + 1);
  PyObject* kind = PyExc_ValueError;
  if (result.failure == run_failure_kind::file) kind = PyExc_OSError;
  if (result.failure == run_failure_kind::memory) kind = PyExc_MemoryError;
  PyErr_SetString(kind, message.c_str());
  throw py::error_already_set();
}

run_result run_with_python(const std::vector<std::string>& words, bool cells_only) {
  return run_with_python([&](const run_callbacks& callbacks) { return run_words(words, callbacks, cells_only); });
}

std::vector<std::string> grid_words(const std::string& name, const py::handle& ncols, const py::handle& nrows,
                                    const py::handle& xll, const py::handle& yll, const py::handle& cs,
                                    const py::handle& nodata, const py::handle& average, const py::handle& stand_dev,
                                    const py::handle& corr_x, const py::handle& corr_y) {
  return {name,
          number_word(ncols, "ncols"),
          number_word(nrows, "nrows"),
          number_word(xll, "xll"),
          number_word(yll, "yll"),
          number_word(cs, "cs"),
          number_word(nodata, "nodata_value"),
          number_word(average, "average"),
          number_word(stand_dev, "stand_dev"),
          number_word(corr_x, "corr_x"),
          number_word(corr_y, "corr_y")};
}

// The run's cells as a NumPy array that takes their storage: no copy.
py::array_t<double> cells_array(run_result& result) {
  double* cells = result.cells.release();
  py::capsule owner(cells, [](void* p) { delete[] static_cast<double*>(p); });
  const auto rows = static_cast<py::ssize_t>(result.nrows);
  const auto columns = static_cast<py::ssize_t>(result.ncols);
  return py::array_t<double>({rows, columns},
                             {columns * static_cast<py::ssize_t>(sizeof(double)), static_cast<py::ssize_t>(sizeof(double))},
                             cells, owner);
}

py::object field(const py::object& ncols, const py::object& nrows, const py::object& average,
                 const py::object& stand_dev, const py::object& corr_x, const py::object& corr_y,
                 const py::object& xll, const py::object& yll, const py::object& cs, const py::kwargs& options) {
  std::vector<std::string> words = grid_words("field", ncols, nrows, xll, yll, cs, py::int_(-9999), average,
                                              stand_dev, corr_x, corr_y);
  bool return_seed = false;
  add_optional_words(options, false, words, return_seed);
  run_result result = run_with_python(words, true);
  py::array_t<double> array = cells_array(result);
  if (return_seed) return py::make_tuple(array, result.init_value);
  return array;
}

// A plan: the words of a field without its seed made once into the
// library's plan (the data read and factored, the embedding's spectrum),
// drawn from with a seed.
struct python_plan {
  std::shared_ptr<const field_plan> made;
  double xll = 0.0;
  double yll = 0.0;
  double cs = 1.0;
  int64_t own_seed = 0;  // the init_value of the words' seed, or of the clock's as the plan was made
};

// The seed's positive form, as realizations= counts from it: |n|, and 1
// for 0.
int64_t positive_seed(const py::object& seed) {
  const std::optional<std::string> text = integer_text(seed);
  if (!text) throw py::type_error("seed must be an int, not " + type_name(seed));
  const int64_t n = seed.cast<int64_t>();
  if (n < -(int64_t{1} << 31) || n > (int64_t{1} << 31)) {
    throw py::value_error("seed must lie in -2147483648 .. 2147483648, not " + *text);
  }
  return n == 0 ? 1 : (n < 0 ? -n : n);
}

python_plan make_plan(const py::object& ncols, const py::object& nrows, const py::object& average,
                      const py::object& stand_dev, const py::object& corr_x, const py::object& corr_y,
                      const py::object& xll, const py::object& yll, const py::object& cs, const py::kwargs& options) {
  for (const char* name : {"seed", "return_seed"}) {
    if (options.contains(name)) throw py::type_error(std::string("a plan takes no ") + name + ": each field() is given its seed");
  }
  std::vector<std::string> words =
      grid_words("field", ncols, nrows, xll, yll, cs, py::int_(-9999), average, stand_dev, corr_x, corr_y);
  bool return_seed = false;
  add_optional_words(options, false, words, return_seed);
  python_plan plan;
  run_with_python([&](const run_callbacks& callbacks) {
    run_result result;
    plan.made = make_field_plan(words, callbacks, result);
    plan.own_seed = result.init_value;
    return result;
  });
  plan.xll = xll.cast<double>();
  plan.yll = yll.cast<double>();
  plan.cs = cs.cast<double>();
  return plan;
}

py::array_t<double> plan_field(const python_plan& plan, int64_t positive) {
  run_result result = run_with_python(
      [&](const run_callbacks& callbacks) { return draw_field(*plan.made, positive, callbacks); });
  return cells_array(result);
}

// The WKT of a crs= definition, or a ValueError with the program's words.
std::string wkt_of(const std::string& definition) {
  coordinate_system system;
  std::string reason;
  bool gdal_missing = false;
  std::string wkt;
  if (read_coordinate_system(definition, system, reason, gdal_missing) && coordinate_system_wkt(system, wkt, reason)) {
    return wkt;
  }
  throw py::value_error("crs \"" + definition + "\" " + (gdal_missing ? "cannot be read: " : "is unknown: ") + reason);
}

// GDAL's six numbers of the grid's transform, as the text rioxarray reads:
// the north-west corner, cells cs wide and cs high (Python's shortest
// round-trip texts, whatever the locale).
std::string geotransform_text(const python_plan& plan, int64_t rows) {
  const double top = plan.yll + static_cast<double>(rows) * plan.cs;
  return py::str("{!r} {!r} 0 {!r} 0 {!r}").attr("format")(plan.xll, plan.cs, top, -plan.cs).cast<std::string>();
}

py::object ensemble(const py::object& ncols, const py::object& nrows, const py::object& average,
                    const py::object& stand_dev, const py::object& corr_x, const py::object& corr_y,
                    const py::object& realizations, const py::object& seed, bool xarray, const py::object& crs,
                    const py::object& xll, const py::object& yll, const py::object& cs, const py::kwargs& options) {
  const std::optional<std::string> count_text = integer_text(realizations);
  if (!count_text || realizations.cast<int64_t>() < 1) {
    throw py::value_error("realizations must be an int of 1 or more");
  }
  std::string crs_wkt;
  if (!crs.is_none()) {
    if (!xarray) PyErr_WarnEx(PyExc_RuntimeWarning, "crs= is used by xarray=True only", 1);
    crs_wkt = wkt_of(text_word(crs, "crs"));
  }
  const int64_t count = realizations.cast<int64_t>();
  const python_plan plan = make_plan(ncols, nrows, average, stand_dev, corr_x, corr_y, xll, yll, cs, options);
  int64_t first = 0;
  py::array_t<double> first_field;
  const bool clock_seed = seed.is_none();
  if (clock_seed) {
    // The clock's seed, as a run of the words would choose it.
    first = plan.own_seed == 0 ? 1 : plan.own_seed;
    first_field = plan_field(plan, first);
  } else {
    first = positive_seed(seed);
  }
  if (first + count - 1 > (int64_t{1} << 31)) {
    throw py::value_error("realizations=" + *count_text + " from seed " + std::to_string(first) +
                          " would pass the last seed, 2147483648");
  }
  py::array_t<double> stack;
  for (int64_t i = 1; i <= count; ++i) {
    py::array_t<double> one = i == 1 && clock_seed ? first_field : plan_field(plan, first + i - 1);
    if (i == 1) stack = py::array_t<double>({static_cast<py::ssize_t>(count), one.shape(0), one.shape(1)});
    std::memcpy(stack.mutable_data(i - 1), one.data(), static_cast<std::size_t>(one.size()) * sizeof(double));
  }
  if (!xarray) return stack;
  py::module_ xr;
  try {
    xr = py::module_::import("xarray");
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    throw py::import_error("xarray=True needs xarray (on Debian: apt install python3-xarray)");
  }
  // Cell centres in map coordinates: x eastward from xll, y from the
  // northern row down.
  const py::module_ np = py::module_::import("numpy");
  const auto columns = stack.shape(2), rows = stack.shape(1);
  const py::object x = (np.attr("arange")(columns) + py::float_(0.5)) * py::float_(plan.cs) + py::float_(plan.xll);
  const py::object y =
      (py::float_(static_cast<double>(rows) - 0.5) - np.attr("arange")(rows)) * py::float_(plan.cs) + py::float_(plan.yll);
  py::dict coords;
  coords["realization"] = np.attr("arange")(1, count + 1);
  coords["y"] = y;
  coords["x"] = x;
  py::dict attrs;
  attrs["seed"] = first;
  if (!crs_wkt.empty()) {
    // As rioxarray and CF readers look for it: a scalar grid-mapping
    // coordinate holding the system's WKT and the grid's transform.
    py::dict mapping;
    mapping["crs_wkt"] = crs_wkt;
    mapping["spatial_ref"] = crs_wkt;
    mapping["GeoTransform"] = geotransform_text(plan, static_cast<int64_t>(rows));
    coords["spatial_ref"] = xr.attr("DataArray")(0, py::arg("attrs") = mapping);
    attrs["grid_mapping"] = "spatial_ref";
  }
  return xr.attr("DataArray")(stack, py::arg("dims") = py::make_tuple("realization", "y", "x"),
                              py::arg("coords") = coords, py::arg("name") = "field", py::arg("attrs") = attrs);
}

py::object write_files(const py::object& path, const py::object& ncols, const py::object& nrows, const py::object& xll,
                 const py::object& yll, const py::object& cs, const py::object& nodata_value,
                 const py::object& average, const py::object& stand_dev, const py::object& corr_x,
                 const py::object& corr_y, const py::kwargs& options) {
  std::vector<std::string> words = grid_words(text_word(path, "path"), ncols, nrows, xll, yll, cs, nodata_value,
                                              average, stand_dev, corr_x, corr_y);
  bool return_seed = false;
  add_optional_words(options, true, words, return_seed);
  const run_result result = run_with_python(words, false);
  if (return_seed) return py::int_(result.init_value);
  return py::none();
}

constexpr const char* module_doc = R"(Spatially correlated Gaussian random fields, as the randgrid program makes them.

field() gives the final cells as a NumPy array; write() writes the grid file and its
copies. Both take the program's words: the same words give the same numbers and the
same files, byte for byte, as the command line. Bad words raise ValueError, files that
cannot be read or written OSError, both with the program's own message; Ctrl-C stops a
long run within a second and leaves no file behind.)";

constexpr const char* field_doc = R"(field(ncols, nrows, average, stand_dev, corr_x, corr_y, *, xll=0, yll=0, cs=1, seed=None,
      model=None, nu=None, angle=None, units=None, cm_log=False, synthesis=None, modes=None,
      threads=None, method=None, kernel=None, data=None, data_field=None, kriging=None,
      return_seed=False)

The field's final cells as a float64 array of shape (nrows, ncols): row 0 is the grid file's
first (northern) row, and each value is the double whose 8-digit text the grid file holds for
the same words (nodata_value -9999). Numbers may be Python's or NumPy's. Each keyword is the
optional word of the same name (None: not given):
  seed=        init_value: an int (without it the clock chooses one; return_seed=True returns
               (array, seed), the seed to pass to repeat the field)
  model=       "classic" (the default), "gaussian", "exponential", "matern", "spherical",
               "nugget", or nested structures "name:share:scale,..."
  nu=          the smoothness of the matern model (default 1)
  angle=       the direction of corr_x in degrees, counterclockwise from east
  units=       "map": the correlation lengths in the units of cs
  cm_log=      True: the cells are 10^v (cm_log=1)
  synthesis=   "spectral" (random modes, the default) or "embedding" (circulant embedding)
  modes=       the number of modes of the spectral field, an int from 1 to 16777216
  threads=     the computing threads (default all cores); the numbers do not depend on it
  method=      how the sums are computed: "direct", "separable" or "nufft" (the same file)
  kernel=      the mode-sum variant, "avx512", "avx2", "sse2" or "scalar" (the reference)
  data=        a CSV file or point layer of measured values to condition the field on
  data_field=  the column of the values (default "value")
  kriging=     "simple" (the default) or "ordinary"
field() makes no files: esri=, png=, tif=, crs=, kriged=, kriged_sd=, realizations=, grids=,
mean=, sd=, exceed= and stack= belong to write(); randgrid.ensemble() gives many fields as one array.)";

constexpr const char* write_doc = R"(write(path, ncols, nrows, xll, yll, cs, nodata_value, average, stand_dev, corr_x, corr_y, *,
      seed=None, model=None, nu=None, angle=None, units=None, cm_log=False, synthesis=None,
      modes=None, threads=None, method=None, kernel=None, esri=None, png=None, tif=None,
      crs=None, data=None, data_field=None, kriging=None, kriged=None, kriged_sd=None,
      realizations=None, grids=None, mean=None, sd=None, exceed=None, stack=None, return_seed=False)

Writes the grid file at path and the copies the keywords ask for: the eleven words in the
command line's order, the optional words as keywords, the same files byte for byte as the
program with the same words, and no console output. Every file is replaced only once
complete. Returns the seed with return_seed=True. The keywords of field() (seed=, model=,
nu=, angle=, units=, cm_log=, synthesis=, modes=, threads=, method=, kernel=, data=,
data_field=, kriging=) mean the same here; and the files:
  esri=        an Esri ASCII grid copy of the final cells
  png=         a quick-look picture of the final cells
  tif=         a GeoTIFF copy of the final cells
  crs=         the coordinate system of the tif= and esri= copies (EPSG:n, WKT, PROJ)
  kriged=      the kriging estimate of data=, as a grid file
  kriged_sd=   the kriging standard deviation, as a grid file
  realizations= K fields from one set-up, realization i the seed s + i - 1 (s the seed's
               positive form), each under path with its number before the extension
  grids=       0: with realizations=, no grid files, only the summaries
  mean=, sd=   with realizations=, the per-cell mean and sample standard deviation, as grid files
  exceed=      with realizations=, "threshold:path": the per-cell share above the threshold
  stack=       with realizations=, every realization in one file: NetCDF (.nc) or GeoTIFF (.tif)
Paths are str or path-like objects.)";

constexpr const char* plan_doc = R"(plan(ncols, nrows, average, stand_dev, corr_x, corr_y, *, xll=0, yll=0, cs=1, **words)

A plan of fields: the words of field() without a seed (seed= and return_seed= are not taken),
made once (the words checked, the data read and their kriging system factored, the embedding's
spectrum made), then drawn from with plan.field(seed) at the cost of the field alone. Plans may be drawn from in several Python threads at once:
each draw runs without the GIL, and runs in one process never wait for each other.)";

constexpr const char* plan_class_doc = R"(A plan of fields made by randgrid.plan(); plan.field(seed) draws one.)";

constexpr const char* plan_field_doc = R"(field(seed)

The field of the plan's words with init_value=seed: the array randgrid.field(..., seed=seed)
gives, byte for byte.)";

constexpr const char* ensemble_doc = R"(ensemble(ncols, nrows, average, stand_dev, corr_x, corr_y, *, realizations, seed=None,
         xarray=False, crs=None, xll=0, yll=0, cs=1, **words)

realizations fields of the words of field() as a float64 array (realizations, nrows, ncols):
realization i (1, 2, ...) is the field of seed s + i - 1, s the seed's positive form (|seed|,
and 1 for 0; without seed the clock's, in the result's attrs with xarray=True), as the
program's realizations= counts them. xarray=True returns an xarray.DataArray named "field"
with dimensions realization, y and x and the cells' centres as coordinates; with crs= (EPSG:n,
WKT, PROJ, as the program's crs=) also the coordinate system as rioxarray and CF readers find it:
a scalar coordinate spatial_ref with crs_wkt and GeoTransform, named by attrs["grid_mapping"].
The set-up (the data's system, the embedding's spectrum) is made once for all realizations.)";

}  // namespace

PYBIND11_MODULE(randgrid, m) {
  // The arrays are NumPy's: without it the module is of no use, so its
  // import fails at once, saying what to install and with which Python (a
  // std::exception's text is the ImportError's own message).
  try {
    py::module_::import("numpy");
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    const py::module_ os_path = py::module_::import("os.path");
    const py::object executable = py::module_::import("sys").attr("executable");
    const std::string built_for = RANDGRID_PYTHON_EXECUTABLE;
    const bool same = os_path.attr("realpath")(executable).equal(os_path.attr("realpath")(built_for));
    std::string message = "randgrid needs NumPy, which this Python (" +
                          py::module_::import("platform").attr("python_version")().cast<std::string>() + ", " +
                          executable.cast<std::string>() + ") cannot import: ";
    const std::string debian = "(on Debian: apt install python3-numpy)";
    if (same) {
      message += "install it " + debian;
    } else {
      message += "use the Python randgrid was built for, " + std::to_string(PY_MAJOR_VERSION) + "." +
                 std::to_string(PY_MINOR_VERSION) + " (" + built_for + "), with NumPy installed " + debian +
                 ", or install NumPy for this one";
    }
    throw std::runtime_error(message);
  }
  m.doc() = module_doc;
  m.def("field", &field, field_doc, py::arg("ncols"), py::arg("nrows"), py::arg("average"), py::arg("stand_dev"),
        py::arg("corr_x"), py::arg("corr_y"), py::kw_only(), py::arg("xll") = 0, py::arg("yll") = 0,
        py::arg("cs") = 1);
  py::class_<python_plan>(m, "Plan", plan_class_doc)
      .def(
          "field", [](const python_plan& plan, const py::object& seed) { return plan_field(plan, positive_seed(seed)); },
          plan_field_doc, py::arg("seed"));
  m.def("plan", &make_plan, plan_doc, py::arg("ncols"), py::arg("nrows"), py::arg("average"), py::arg("stand_dev"),
        py::arg("corr_x"), py::arg("corr_y"), py::kw_only(), py::arg("xll") = 0, py::arg("yll") = 0,
        py::arg("cs") = 1);
  m.def("ensemble", &ensemble, ensemble_doc, py::arg("ncols"), py::arg("nrows"), py::arg("average"),
        py::arg("stand_dev"), py::arg("corr_x"), py::arg("corr_y"), py::kw_only(), py::arg("realizations"),
        py::arg("seed") = py::none(), py::arg("xarray") = false, py::arg("crs") = py::none(), py::arg("xll") = 0, py::arg("yll") = 0,
        py::arg("cs") = 1);
  m.def("write", &write_files, write_doc, py::arg("path"), py::arg("ncols"), py::arg("nrows"), py::arg("xll"),
        py::arg("yll"), py::arg("cs"), py::arg("nodata_value"), py::arg("average"), py::arg("stand_dev"),
        py::arg("corr_x"), py::arg("corr_y"));
  add_variogram_functions(m);
  py::exec(dask_ensemble_source, m.attr("__dict__"));
}
