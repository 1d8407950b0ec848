/*
 * Draws the empirical variogram classes and the model curves into a fixed-size cairo image and
 * returns its PNG bytes. The scales come first: the y top is the largest class semivariance or
 * curve value at the cutoff, padded by 5% and rounded up to a tick. Drawing then runs through the
 * grid and labels, the frame and titles, the clipped curves with the chosen one on top, the
 * classes as discs, and the legend. Any cairo failure yields an empty string.
 */
#include "variogram/variogram_picture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <cairo.h>


namespace {

constexpr int picture_width = 900;
constexpr int picture_height = 600;
constexpr double left = 90.0, right = 230.0, top = 50.0, bottom = 70.0;

// Colours that stay apart for readers with a colour vision deficiency
// (Okabe and Ito's palette).
constexpr double palette[][3] = {{0.0, 0.447, 0.698}, {0.835, 0.369, 0.0}, {0.0, 0.620, 0.451},
                                 {0.800, 0.475, 0.655}, {0.902, 0.624, 0.0}, {0.337, 0.706, 0.914}};

// The step of about count ticks over span: 1, 2 or 5 times a power of 10.
double tick_step(double span, int count) {
  // Example: span 105 and count 6 give rough 17.5 and power 10. 1·10 falls short, so 2·10 = 20 is
  // the step.
  const double rough = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) return factor * power;
  }
  // Reached when rough exceeds five times the power. Example: rough 70 gives a step of 100.
  return 10.0 * power;
}

std::string tick_text(double value, double step) {
  // As many digits as the step needs, the same whatever the locale.
  char text[48];
  // Example: step 0.05 gives floor(−1.3) = −2, so 2 decimals. The small addition keeps a step such
  // as 0.1 from flooring to −2 when log10 rounds just below −1.
  const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
  // A value within a billionth of the step prints as 0, never as a negative zero like −0.00.
  const auto result = std::to_chars(text, text + sizeof text, std::fabs(value) < step * 1e-9 ? 0.0 : value,
                                    std::chars_format::fixed, decimals);
  return std::string(text, result.ptr);
}

void show_text(cairo_t* cr, const std::string& text, double x, double y, double align_x, double align_y) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  // An align of 0 starts the ink box at the point, 0.5 centres it, and 1 ends it there. The
  // bearings are subtracted, so the box is aligned rather than the text origin.
  cairo_move_to(cr, x - extents.x_bearing - align_x * extents.width, y - extents.y_bearing - align_y * extents.height);
  cairo_show_text(cr, text.c_str());
}

cairo_status_t append_piece(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string variogram_picture_png(const std::vector<variogram_class>& classes, double cutoff,
                                  const std::vector<variogram_curve>& curves, std::size_t chosen,
                                  const std::string& title) {
  double most_gamma = 0.0;
  int64_t most_pairs = 1;
  for (const variogram_class& k : classes) {
    if (k.pairs == 0) continue;
    most_gamma = std::max(most_gamma, k.gamma);
    most_pairs = std::max(most_pairs, k.pairs);
  }
  for (const variogram_curve& c : curves) most_gamma = std::max(most_gamma, fitted_gamma(c.model, cutoff));
  // No positive semivariance gives a unit scale, so py never divides by zero.
  if (!(most_gamma > 0.0)) most_gamma = 1.0;
  const double y_step = tick_step(most_gamma * 1.05, 6);
  const double y_top = std::ceil(most_gamma * 1.05 / y_step) * y_step;
  const double x_step = tick_step(cutoff, 8);
  const double x_right = cutoff;
  const double plot_width = picture_width - left - right;
  const double plot_height = picture_height - top - bottom;
  const auto px = [&](double lag) { return left + lag / x_right * plot_width; };
  // py flips the axis: gamma 0 sits at the plot's bottom and y_top at its top.
  const auto py = [&](double gamma) { return top + plot_height - gamma / y_top * plot_height; };

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture_width, picture_height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // Grid lines and ticks with their labels.
  cairo_set_font_size(cr, 13.0);
  cairo_set_line_width(cr, 1.0);
  // The widened bound keeps the last tick, which is reached by repeated addition, from being lost
  // to rounding.
  for (double v = 0.0; v <= y_top * (1 + 1e-9); v += y_step) {
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    // Whole pixels plus 0.5 put one-pixel lines on a pixel row, so they render sharp.
    cairo_move_to(cr, left, std::round(py(v)) + 0.5);
    cairo_line_to(cr, left + plot_width, std::round(py(v)) + 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    show_text(cr, tick_text(v, y_step), left - 8.0, py(v), 1.0, 0.5);
  }
  for (double v = 0.0; v <= x_right * (1 + 1e-9); v += x_step) {
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    cairo_move_to(cr, std::round(px(v)) + 0.5, top);
    cairo_line_to(cr, std::round(px(v)) + 0.5, top + plot_height);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    show_text(cr, tick_text(v, x_step), px(v), top + plot_height + 8.0, 0.5, 0.0);
  }
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_rectangle(cr, left + 0.5, top + 0.5, plot_width, plot_height);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 15.0);
  show_text(cr, "distance (map units)", left + plot_width / 2, picture_height - 22.0, 0.5, 0.5);
  cairo_save(cr);
  cairo_translate(cr, 24.0, top + plot_height / 2);
  cairo_rotate(cr, -M_PI / 2);
  show_text(cr, "semivariance", 0.0, 0.0, 0.5, 0.5);
  cairo_restore(cr);
  cairo_set_font_size(cr, 17.0);
  show_text(cr, title, left + plot_width / 2, 22.0, 0.5, 0.5);

  // The curves, the chosen one last and thickest; then the classes.
  cairo_save(cr);
  cairo_rectangle(cr, left, top, plot_width, plot_height);
  cairo_clip(cr);
  // Pass 0 draws the other curves and pass 1 draws the chosen one over them.
  for (std::size_t pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < curves.size(); ++k) {
      if ((k == chosen) != (pass == 1)) continue;
      const double* colour = palette[k % std::size(palette)];
      cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
      cairo_set_line_width(cr, k == chosen ? 3.5 : 1.5);
      for (int step = 0; step <= 400; ++step) {
        const double lag = x_right * step / 400.0;
        // Starting at the nugget rather than fitted_gamma's 0 keeps the nugget's jump from showing
        // as a steep line.
        const double gamma = step == 0 ? curves[k].model.nugget : fitted_gamma(curves[k].model, lag);
        if (step == 0) {
          cairo_move_to(cr, px(lag), py(gamma));
        } else {
          cairo_line_to(cr, px(lag), py(gamma));
        }
      }
      cairo_stroke(cr);
    }
  }
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  for (const variogram_class& k : classes) {
    if (k.pairs == 0) continue;
    // The radius runs from 2.5 to 10 pixels, with disc area growing with pairs. Example: a quarter
    // of most_pairs gives 2.5 + 7.5·0.5 = 6.25.
    const double radius = 2.5 + 7.5 * std::sqrt(static_cast<double>(k.pairs) / static_cast<double>(most_pairs));
    cairo_arc(cr, px(k.lag), py(k.gamma), radius, 0.0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_restore(cr);

  // The legend.
  cairo_set_font_size(cr, 13.0);
  double y = top + 14.0;
  const double x = left + plot_width + 18.0;
  for (std::size_t k = 0; k < curves.size(); ++k) {
    const double* colour = palette[k % std::size(palette)];
    cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
    cairo_set_line_width(cr, k == chosen ? 3.5 : 1.5);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + 28.0, y);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    show_text(cr, curves[k].label + (k == chosen ? " (chosen)" : ""), x + 36.0, y, 0.0, 0.5);
    y += 24.0;
  }
  cairo_arc(cr, x + 14.0, y + 6.0, 5.0, 0.0, 2 * M_PI);
  cairo_fill(cr);
  show_text(cr, "classes (area: pairs)", x + 36.0, y + 6.0, 0.0, 0.5);

  // The context is destroyed and the surface flushed before the status check. A bad status or a
  // failed write leaves png empty.
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::string png;
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_write_to_png_stream(surface, append_piece, &png) != CAIRO_STATUS_SUCCESS) {
    png.clear();
  }
  cairo_surface_destroy(surface);
  return png;
}
