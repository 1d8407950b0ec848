/*
 * Draws the grid as a small RGB picture and writes it as PNG. make_quicklook first finds the
 * finite range over the whole grid, then averages each block of cells into one pixel and picks its
 * colour. write_quicklook_png builds the picture before it opens the file. encode_png then drives
 * libpng, whose callbacks write through write_grid_bytes and report errors through a png_context.
 * A failed encoding discards the file. Otherwise finish_grid_file ends it, and the reason for any
 * failure comes from errno or from libpng's message.
 */
#include "output/picture/quicklook_png.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "output/files/grid_file.h"

namespace {

struct value_range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
};

// Rows and columns start at 1. Non-finite cells are skipped, so a grid with no finite cell leaves
// low at +inf and high at -inf.
value_range finite_range(const double* const* grid, int32_t ncols, int32_t nrows) {
  value_range range;
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      const double v = grid[r][c];
      if (!std::isfinite(v)) continue;
      if (v < range.low) range.low = v;
      if (v > range.high) range.high = v;
    }
  }
  return range;
}

// Where v lies between low and high, as a fraction. Halves are taken first
// so that a range wider than the largest double does not overflow.
double fraction_of_range(double v, const value_range& range) {
  // Example: low -1.5e308 and high 1.5e308 give a width of 1.5e308 instead of an overflow to inf,
  // and v = 0 maps to 0.5.
  const double width = range.high / 2 - range.low / 2;
  // A constant grid has width 0, and a grid with no finite cell has a width of -inf; both give
  // fraction 0, the first colour.
  if (!(width > 0.0)) return 0.0;
  return (v / 2 - range.low / 2) / width;
}

void put_pixel(std::vector<uint8_t>& rgb, std::size_t pixel, rgb_colour colour) {
  rgb[3 * pixel] = colour.red;
  rgb[3 * pixel + 1] = colour.green;
  rgb[3 * pixel + 2] = colour.blue;
}

// libpng reports through these; the context carries the file and the
// reason out of its error jump.
struct png_context {
  // The message stays empty unless libpng or encode_png fills it.
  grid_file& file;
  char message[256] = {};
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<png_context*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message);
  // Jumps back to the setjmp in encode_png and never returns here.
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}  // nothing goes to the console

void on_png_write(png_structp png, png_bytep data, std::size_t length) {
  auto* context = static_cast<png_context*>(png_get_io_ptr(png));
  // A failed write becomes a libpng error. file.error keeps the system's errno, which
  // write_quicklook_png prefers over "write failed".
  if (!write_grid_bytes(context->file, {reinterpret_cast<const char*>(data), length})) png_error(png, "write failed");
}

void on_png_flush(png_structp) {}

// Only C-style locals here: libpng leaves by a long jump on any error.
bool encode_png(png_context& context, const quicklook_picture& picture) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(context.message, sizeof context.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(context.message, sizeof context.message, "out of memory");
    return false;
  }
  // A nonzero return means on_png_error jumped back here, so the structs are freed on this path
  // too.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &context, on_png_write, on_png_flush);
  // The height and width are positive because write_quicklook_png refuses an empty grid first.
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t line_bytes = 3 * static_cast<std::size_t>(picture.width);
  for (int32_t y = 0; y < picture.height; ++y) {
    png_write_row(png, picture.rgb.data() + static_cast<std::size_t>(y) * line_bytes);
  }
  // No info struct is passed, so no chunks are added after the image data.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

quicklook_picture make_quicklook(const double* const* grid, int32_t ncols, int32_t nrows, int32_t max_side) {
  quicklook_picture picture;
  if (ncols <= 0 || nrows <= 0) return picture;
  const int32_t longest = ncols > nrows ? ncols : nrows;
  // Rounded-up division. Example: a grid of 5000 x 100 with max_side 2048 gives block (4999 /
  // 2048) + 1 = 3. max_side must be positive.
  const int32_t block = longest <= max_side ? 1 : (longest - 1) / max_side + 1;
  picture.block = block;
  // Also rounded up: 5000 columns in blocks of 3 give 1667 pixels, the last holding only 2
  // columns.
  picture.width = (ncols - 1) / block + 1;
  picture.height = (nrows - 1) / block + 1;
  picture.rgb.assign(3 * static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height), 0);

  // The range is taken over single cells, not block means, so every mean falls within it.
  const value_range range = finite_range(grid, ncols, nrows);
  std::size_t pixel = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    const int32_t first_row = y * block + 1;
    // Clamps the last block to the grid. With nrows 100 and block 3, y = 33 covers row 100 alone.
    const int32_t last_row = first_row + block - 1 < nrows ? first_row + block - 1 : nrows;
    for (int32_t x = 0; x < picture.width; ++x, ++pixel) {
      const int32_t first_col = x * block + 1;
      const int32_t last_col = first_col + block - 1 < ncols ? first_col + block - 1 : ncols;
      // Each term is divided before it is added, so the sum of huge cells
      // (ten to a large power) cannot overflow.
      const double count = static_cast<double>(last_row - first_row + 1) * (last_col - first_col + 1);
      double mean = 0.0;
      bool non_finite = false;
      for (int32_t r = first_row; r <= last_row; ++r) {
        for (int32_t c = first_col; c <= last_col; ++c) {
          const double v = grid[r][c];
          if (std::isfinite(v)) {
            mean += v / count;
          } else {
            non_finite = true;
          }
        }
      }
      // Any non-finite cell in the block marks the whole pixel, and a non-finite mean is never
      // passed to colour_at.
      const bool shown = !non_finite && std::isfinite(mean);
      put_pixel(picture.rgb, pixel, shown ? colour_at(fraction_of_range(mean, range)) : non_finite_colour);
    }
  }
  return picture;
}

bool write_quicklook_png(grid_file& file, const std::string& path, const double* const* grid, int32_t ncols,
                         int32_t nrows, std::string& reason) {
  // Checked before open_grid_file, so an empty grid creates no file.
  if (ncols <= 0 || nrows <= 0) {
    reason = "the grid has no cells to draw";
    return false;
  }
  const quicklook_picture picture = make_quicklook(grid, ncols, nrows);
  png_context context{file};
  if (!open_grid_file(context.file, path)) {
    reason = std::strerror(context.file.error);
    return false;
  }
  const bool encoded = encode_png(context, picture);
  // A picture libpng could not finish is never put in place.
  if (!encoded) discard_grid_file(context.file);
  const bool closed = encoded && finish_grid_file(context.file);
  if (encoded && closed) return true;
  // A failed write names the system's reason; libpng's own is used otherwise.
  reason = context.file.error != 0 ? std::strerror(context.file.error) : context.message;
  return false;
}
