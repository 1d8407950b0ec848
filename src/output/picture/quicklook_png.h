// A quick-look picture of the final cells, written as PNG with libpng.
//
// One pixel per cell, row 1 of the grid file as the top line, column 1 on
// the left. A grid longer than quicklook_max_side on either side is shown
// in square blocks of f x f cells, with f the least factor that brings the
// long side within the limit; a block's pixel shows the mean of its cells
// (blocks on the right and bottom edges may be partial).
//
// Colours: viridis, scaled so that the smallest finite cell of the whole
// grid is the first entry and the largest the last (a constant grid is all
// first entry). A pixel whose block holds any cell that is not finite is
// drawn in non_finite_colour, so such cells never vanish into a mean.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/picture/colour_map.h"
#include "output/files/grid_file.h"

inline constexpr int32_t quicklook_max_side = 2048;

// Pure red: it occurs nowhere in viridis.
inline constexpr rgb_colour non_finite_colour{255, 0, 0};

struct quicklook_picture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t block = 1;          // cells per pixel along each side
  std::vector<uint8_t> rgb;   // top line first, three bytes a pixel
};

// The picture of grid[1..nrows][1..ncols]; an empty grid gives an empty
// picture.
quicklook_picture make_quicklook(const double* const* grid, int32_t ncols, int32_t nrows,
                                 int32_t max_side = quicklook_max_side);

// Writes the picture of the cells to path through file as an 8-bit RGB PNG
// and finishes it (see grid_file.h): the caller puts it in place. On
// failure returns false with the reason in words; an empty grid is refused
// before any file is touched.
bool write_quicklook_png(grid_file& file, const std::string& path, const double* const* grid, int32_t ncols,
                         int32_t nrows, std::string& reason);
