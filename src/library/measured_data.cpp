/*
 * Settles conditioning on measured data before any file is made: it checks the kriging word, the
 * cell size and the standard deviation, starts the far kernel on another thread, reads the points
 * through GDAL, plans the conditioning and checks that the kriging stays finite. The plan and the
 * conditioned flag are filled in only after every check passes. Any refusal returns its line and
 * leaves the field unconditioned.
 */
#include "library/measured_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "cli/printable_path.h"
#include "conditioning/measured_points.h"
#include "output/gdal/gdal_library.h"

grid_place place_of(const run_parameters& p) { return {p.xll, p.yll, p.cs, p.ncols, p.nrows}; }

std::string prepare_measured_data(const run_parameters& p, const optional_settings& settings,
                                  const covariance_model& model, conditioning_plan& plan, bool& conditioned,
                                  const std::function<void(std::string_view)>& warn) {
  // Cleared first, so that every early return, whether a refusal or data with no points, leaves
  // the field unconditioned.
  conditioned = false;
  const std::string named = "data \"" + printable_path(settings.data_path) + "\"";
  // An empty kriging word means simple kriging. Any word other than simple or ordinary is refused
  // before anything is read.
  kriging_kind kind = kriging_kind::simple;
  if (settings.kriging_name == "ordinary") {
    kind = kriging_kind::ordinary;
  } else if (!settings.kriging_name.empty() && settings.kriging_name != "simple") {
    return "kriging \"" + printable_path(settings.kriging_name) + "\" is unknown: simple or ordinary\n";
  }
  // The negated comparison also refuses NaN, because !(NaN > 0.0) is true.
  if (!(p.cs > 0.0) || !std::isfinite(p.cs)) return named + " needs a cell size above 0 to place its points\n";
  if (!(p.stand_dev != 0.0) || !std::isfinite(p.stand_dev) || !std::isfinite(p.average)) {
    return named + " needs a finite average and a stand.dev. other than 0\n";
  }
  // The data are divided by it: a subnormal one has lost its digits, and
  // below some 5.6e-309 its reciprocal overflows.
  if (std::fabs(p.stand_dev) < std::numeric_limits<double>::min()) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", p.stand_dev);
    return named + " needs a stand.dev. of at least 2.2250738585072014e-308 in size (a normal double), not " + text +
           "\n";
  }
  // At least 500 modes, or the larger grid side if that is bigger: 400 x 300 gives 500, and 800 x
  // 300 gives 800. The far kernel and plan_conditioning must both get this same count.
  const int32_t mode_count = std::max({p.ncols, p.nrows, int32_t{500}});
  // The far kernel is made beside the reading and the planning, which are
  // on one thread; it is waited for on every way out.
  struct kernel_waiter {
    // Being a local object, its destructor runs on every return and on any exception, so the
    // kernel thread is always joined into the plan before this function leaves.
    std::unique_ptr<far_kernel_job> job;
    conditioning_plan& plan;
    ~kernel_waiter() { finish_far_kernel(std::move(job), plan); }
  } kernel{start_far_kernel(place_of(p), model, mode_count), plan};
  std::string reason;
  const gdal_functions* gdal = load_gdal(reason);
  if (gdal == nullptr) return "cannot read " + named + ": " + reason + "\n";
  std::vector<measured_point> points;
  // The attribute read from the data is "value" unless data_field= names another.
  const std::string field = settings.data_field.empty() ? "value" : settings.data_field;
  if (!read_measured_points(*gdal, settings.data_path, field, settings.cm_log == 1, points, reason)) {
    return "cannot read " + named + ": " + reason + "\n";
  }
  // No points is a warning rather than a failure, and conditioned stays false.
  if (points.empty()) {
    warn("warning: " + named + " holds no points; the field is not conditioned\n");
    return {};
  }
  if (!plan_conditioning(points, place_of(p), model, mode_count, kind, settings.cm_log, plan, reason)) {
    return "cannot use " + named + ": " + reason + "\n";
  }
  // far is the index of the point whose kriging overflows. It is reported 1-based, with its
  // distance in standard deviations: data 130, average 100 and stand.dev. 10 give 3.
  if (std::size_t far = 0; !kriging_stays_finite(plan, p.average, p.stand_dev, far)) {
    char text[160];
    std::snprintf(text, sizeof text, "point %zu (%.9g, %.9g) lies %.3g stand.dev. from average", far + 1,
                  points[far].x, points[far].y, (plan.data[far] - p.average) / p.stand_dev);
    return "cannot use " + named + ": " + text + ": its kriging overflows the range of double precision\n";
  }
  // These are copied into the plan only once every check has passed.
  plan.nugget_share = model.nugget_share;
  plan.nugget_seed = settings.seed;
  conditioned = true;
  return {};
}
