#include "conditioning/correction_grid.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "conditioning/near_part.h"
#include "memory/address_space.h"
#include "memory/page_blocks.h"
#include "progress/progress_dots.h"
#include "field/nufft/transform_size.h"
#include "threads/worker_threads.h"

namespace {

constexpr int32_t nodes = 24;              // P: Lagrange nodes per axis
constexpr int32_t margin = nodes / 2 + 1;  // node positions beyond the grid's edge on each side

// Lagrange weights of the nodes 0..nodes-1 at t (0 <= t < nodes), in a
// fixed order of operations.
void lagrange_weights(double t, double* weights) {
  for (int32_t a = 0; a < nodes; ++a) {
    double w = 1.0;
    for (int32_t b = 0; b < nodes; ++b) {
      if (b != a) w *= (t - b) / static_cast<double>(a - b);
    }
    weights[a] = w;
  }
}

// Large ones in 2 MB pages where the system offers them (page_blocks.h):
// the planes are some 130 MB, and each 4 KB page's first touch is a fault.
struct aligned_doubles {
  double* data = nullptr;
  explicit aligned_doubles(std::size_t count) {
    const std::size_t bytes = (count * sizeof(double) + 63) / 64 * 64;
    if (bytes >= page_block_least) data = static_cast<double*>(obtain_page_block(bytes));
    if (data == nullptr) data = static_cast<double*>(std::aligned_alloc(64, bytes));
    if (data == nullptr) throw std::bad_alloc();
  }
  ~aligned_doubles() {
    if (!release_page_block(data)) std::free(data);
  }
  aligned_doubles(const aligned_doubles&) = delete;
  aligned_doubles& operator=(const aligned_doubles&) = delete;
};

// A two-dimensional real transform of lu x lv points held in place as lv
// rows of lu + 2 doubles (lu / 2 + 1 complex values after the forward
// transform), as one-dimensional plans: one over each row, then one over
// blocks of columns, each block copied into a thread's own contiguous
// scratch and back (a transform along a long stride would wait on memory
// for every point). Unbuffered plans: FFTW obtains no memory as they run.
struct plane_transform {
  int64_t lu = 0;
  int64_t lv = 0;
  int64_t half = 0;   // lu / 2 + 1 complex values a row
  int64_t pitch = 0;  // doubles from one row to the next: 2 half, rounded up to whole 64-byte lines, so that
                      // every row has the alignment the row plans were made with
  static constexpr int32_t block = 8;  // columns a column plan transforms at once
  fftw_plan row_forward = nullptr;
  fftw_plan row_backward = nullptr;
  fftw_plan column_forward = nullptr;
  fftw_plan column_backward = nullptr;

  ~plane_transform() {
    for (fftw_plan p : {row_forward, row_backward, column_forward, column_backward}) {
      if (p != nullptr) fftw_destroy_plan(p);
    }
  }

  // The sizes for a grid, lags within most_u and most_v of 0. Even sizes:
  // FFTW has no unbuffered real transform of an odd size. A power of two
  // where it is at most an eighth larger: FFTW's estimated plans for it ran
  // 6% faster than for 4050 (2 3^4 5^2) against 4096.
  static int64_t size_for(int64_t most) {
    const int64_t smooth = 2 * smooth_transform_size(most + 1);
    int64_t power = 2;
    while (power < 2 * most + 1) power *= 2;
    return power <= smooth + smooth / 8 ? power : smooth;
  }
  bool size_for(int64_t most_u, int64_t most_v) {
    lu = size_for(most_u);
    lv = size_for(most_v);
    if (lu > INT32_MAX / 4 || lv > INT32_MAX / 4) return false;
    half = lu / 2 + 1;
    pitch = (2 * half + 7) / 8 * 8;
    return true;
  }

  std::size_t scratch_doubles() const { return static_cast<std::size_t>(2 * block * lv); }

  bool plan(double* a, double* scratch) {
    const int n_u = static_cast<int>(lu);
    const int n_v = static_cast<int>(lv);
    auto* c = reinterpret_cast<fftw_complex*>(a);
    auto* s = reinterpret_cast<fftw_complex*>(scratch);
    constexpr unsigned flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;
    row_forward = fftw_plan_many_dft_r2c(1, &n_u, 1, a, nullptr, 1, 0, c, nullptr, 1, 0, flags);
    row_backward = fftw_plan_many_dft_c2r(1, &n_u, 1, c, nullptr, 1, 0, a, nullptr, 1, 0, flags);
    column_forward = fftw_plan_many_dft(1, &n_v, block, s, nullptr, 1, n_v, s, nullptr, 1, n_v, FFTW_FORWARD, flags);
    column_backward = fftw_plan_many_dft(1, &n_v, block, s, nullptr, 1, n_v, s, nullptr, 1, n_v, FFTW_BACKWARD, flags);
    return row_forward != nullptr && row_backward != nullptr && column_forward != nullptr &&
           column_backward != nullptr;
  }

  double* row(double* a, int64_t v) const { return a + v * pitch; }

  // Column j of a block of columns sits in a thread's scratch as the
  // contiguous run of lv complex values from 2 j lv: work(s, first, count)
  // loads the block's count columns from first on, transforms them and
  // stores what it needs; the blocks are shared among the threads.
  template <class block_work>
  void column_blocks(std::vector<aligned_doubles*>& scratch, block_work work) const {
    const int64_t blocks = (half + block - 1) / block;
    std::atomic<int64_t> next{0};
    run_on_worker_threads(scratch.size(), [&](std::size_t worker) {
      double* s = scratch[worker]->data;
      for (int64_t b = next++; b < blocks; b = next++) {
        const int64_t first = b * block;
        work(s, first, std::min<int64_t>(block, half - first));
        print_progress_dots(0);  // no rows yet, but a stop asked for ends the run here
      }
    });
  }

  // Columns first to first + count - 1 of rows 0 to rows - 1 into the
  // scratch; the rest of each column, and the spare columns of a narrower
  // last block, zeros.
  void load_columns(const double* a, int64_t rows, double* s, int64_t first, int64_t count) const {
    std::fill(s, s + 2 * block * lv, 0.0);
    for (int64_t v = 0; v < rows; ++v) {
      const double* from = a + v * pitch + 2 * first;
      for (int64_t j = 0; j < count; ++j) {
        s[2 * (j * lv + v)] = from[2 * j];
        s[2 * (j * lv + v) + 1] = from[2 * j + 1];
      }
    }
  }

  void transform_columns(fftw_plan p, double* s) const {
    fftw_execute_dft(p, reinterpret_cast<fftw_complex*>(s), reinterpret_cast<fftw_complex*>(s));
  }

  // The row transforms of rows begin to end - 1 only: the others are known
  // (zeros, or mirrors) or not read.
  void rows_forward(double* a, int64_t begin, int64_t end, int threads) const {
    share_item_ranges(end - begin, 16, threads, [&](int64_t first, int64_t last) {
      for (int64_t v = begin + first; v < begin + last; ++v) {
        fftw_execute_dft_r2c(row_forward, row(a, v), reinterpret_cast<fftw_complex*>(row(a, v)));
      }
    });
  }

  void rows_backward(double* a, int64_t begin, int64_t end, int threads) const {
    share_item_ranges(end - begin, 16, threads, [&](int64_t first, int64_t last) {
      for (int64_t v = begin + first; v < begin + last; ++v) {
        fftw_execute_dft_c2r(row_backward, reinterpret_cast<fftw_complex*>(row(a, v)), row(a, v));
      }
    });
  }
};

// A datum's place on the lattice: u = c - 1 eastward, v = r - 1 southward.
struct lattice_point {
  double u;
  double v;
  bool spread;  // its nodes lie on the transform's plane
};

}  // namespace

void correction_cell_by_cell(const kriging_system& system, const kriging_weights& weights, int32_t ncols,
                             int32_t nrows, int thread_count, const correction_row_sink& sink) {
  share_item_ranges(nrows, 8, thread_count, [&](int64_t begin, int64_t end) {
    std::vector<double> cells(static_cast<std::size_t>(ncols));
    for (int64_t r = begin; r < end; ++r) {
      for (int32_t c = 0; c < ncols; ++c) cells[c] = kriging_estimate(system, weights, c, -static_cast<double>(r));
      sink(static_cast<int32_t>(r), cells.data());
      print_progress_dots(0);
    }
  });
}

void correction_cell_by_cell(const kriging_system& system, const std::vector<const kriging_weights*>& weights,
                             int32_t ncols, int32_t nrows, int thread_count, const batch_row_sink& sink) {
  const std::size_t sets = weights.size();
  const std::size_t n = system.points.size();
  share_item_ranges(nrows, 8, thread_count, [&](int64_t begin, int64_t end) {
    std::vector<double> cells(sets * static_cast<std::size_t>(ncols));
    std::vector<double> sums(sets);
    for (int64_t r = begin; r < end; ++r) {
      // kriging_estimate's sums, each correlation once for every set
      const double y = -static_cast<double>(r);
      for (int32_t c = 0; c < ncols; ++c) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
          const kriging_point& p = system.points[i];
          const double correlation = tabled_correlation_at(system.table, c - p.x, y - p.y);
          for (std::size_t s = 0; s < sets; ++s) sums[s] += weights[s]->alpha[i] * correlation;
        }
        for (std::size_t s = 0; s < sets; ++s) cells[s * ncols + c] = weights[s]->mean + sums[s];
      }
      for (std::size_t s = 0; s < sets; ++s) sink(static_cast<int>(s), static_cast<int32_t>(r), cells.data() + s * ncols);
      print_progress_dots(0);
    }
  });
}

// Node positions run from -margin to ncols - 1 + margin and the cells read
// from 0 to ncols - 1: the lags from a node to a cell stay within most_u of
// 0, and a transform of at least 2 most_u + 1 points keeps them apart (the
// sums at other positions wrap around, and are not read).
struct far_kernel_state {
  int32_t ncols;
  int32_t nrows;
  int64_t most_u;
  int64_t most_v;
  plane_transform sizes;  // its sizes only; the plans are made where they are used
  int64_t kernel_rows;
  aligned_doubles spectrum;
  correlation_table smooth;                   // the parts the kernel and the near part interpolate
  std::vector<correlation_part> sphericals;   // the parts summed exactly, over their ranges
  far_kernel_state(int32_t columns, int32_t rows, const plane_transform& t, int64_t kernel_row_count)
      : ncols(columns),
        nrows(rows),
        most_u(columns - 1 + margin),
        most_v(rows - 1 + margin),
        kernel_rows(kernel_row_count),
        spectrum(static_cast<std::size_t>(kernel_row_count) * static_cast<std::size_t>(t.pitch)) {
    sizes.lu = t.lu;
    sizes.lv = t.lv;
    sizes.half = t.half;
    sizes.pitch = t.pitch;
  }
};

namespace {

// Each thread's column scratch; where memory runs out after the first,
// fewer threads transform the columns (the same bits).
struct column_scratch {
  std::vector<std::unique_ptr<aligned_doubles>> owned;
  std::vector<aligned_doubles*> each;
  column_scratch(const plane_transform& t, int thread_count) {
    for (int i = 0; i < std::max(1, thread_count); ++i) {
      try {
        owned.push_back(std::make_unique<aligned_doubles>(t.scratch_doubles()));
      } catch (const std::bad_alloc&) {
        if (i == 0) throw;
        break;
      }
      each.push_back(owned.back().get());
    }
  }
};

// FFTW's planner ends the process where its memory runs out: its room is
// made sure of first.
bool make_plans(plane_transform& t, double* rows, double* scratch) {
  if (!address_space_available((std::size_t{8} << 20) + 64 * static_cast<std::size_t>(t.lu + t.lv))) return false;
  return t.plan(rows, scratch);
}

// Block b's spectrum values take the place of the block's own columns in
// the kernel's rows: value f = k2 count + j at row f / (2 count), double
// f % (2 count) of the block.
double* spectrum_at(const far_kernel_state& k, int64_t first, int64_t count, int64_t f) {
  return k.spectrum.data + (f / (2 * count)) * k.sizes.pitch + 2 * first + f % (2 * count);
}

}  // namespace

far_kernel make_far_kernel(const point_correlation& correlation, int32_t ncols, int32_t nrows, int thread_count) {
  far_kernel made;
  made.ncols = ncols;
  made.nrows = nrows;
  plane_transform t;
  if (!t.size_for(ncols - 1 + margin, nrows - 1 + margin)) return made;
  const int64_t most_u = ncols - 1 + margin;
  const int64_t most_v = nrows - 1 + margin;
  // The kernel's rows dv >= 0, whose transform then holds the spectrum:
  // the columns are transformed a block at a time in scratch, where the
  // rows dv < 0 are mirrors.
  const int64_t kernel_rows = std::max<int64_t>(most_v + 1, (t.lv + 1) / 2);
  try {
    auto state = std::make_shared<far_kernel_state>(ncols, nrows, t, kernel_rows);
    correlation_split split = split_spherical_parts(correlation);
    state->smooth = make_correlation_table(split.smooth);
    state->sphericals = std::move(split.sphericals);
    const correlation_table& table = state->smooth;
    double* kernel = state->spectrum.data;
    column_scratch scratch(t, thread_count);
    if (!make_plans(t, kernel, scratch.each[0]->data)) return made;

    // The far kernel C (1 - chi) at every lag the convolution reads, put
    // circularly: lag (du, dv) at (du mod lu, dv mod lv). A row dv >= 0 has
    // du from 0 to most_u at u = du and from -most_u to -1 at u = lu + du;
    // C(-d) = C(d), so a row dv < 0 is the row -dv read backwards, and its
    // transform is that row's conjugate.
    const near_functions near = best_near_functions();
    // Axes along the grid's (an angle of a whole number of right angles):
    // C(-du, dv) is C(du, dv) to the bit, as the sine or the cosine is 0
    // and the offsets' signs only change the signs of exact products.
    const bool mirrored = table.frame.sin_angle == 0.0 || table.frame.cos_angle == 0.0;
    const auto lag_row = [&](int64_t v) {
      double* row = t.row(kernel, v);
      std::fill(row, row + t.pitch, 0.0);
      const int64_t dv = v;
      if (dv > most_v) return;
      const auto most = static_cast<int32_t>(most_u);
      near.run_correlations(table, 0.0, -static_cast<double>(dv), 0, most + 1, row);
      if (mirrored) {
        for (int64_t du = 1; du <= most_u; ++du) row[t.lu - du] = row[du];
      } else {
        near.run_correlations(table, 0.0, -static_cast<double>(dv), -most, most, row + (t.lu - most_u));
      }
      if (dv >= near_reach) return;
      for (int64_t u = 0; u < t.lu; ++u) {
        const int64_t du = u <= most_u ? u : u - t.lu;
        if (du <= -near_reach || du >= near_reach) continue;
        const double rho = std::sqrt(static_cast<double>(du * du + dv * dv));
        row[u] = row[u] * (1.0 - near_share(rho));
      }
    };
    share_item_ranges(kernel_rows, 16, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t v = begin; v < end; ++v) {
        lag_row(v);
        print_progress_dots(0);
      }
    });
    const int64_t lag_rows = std::min(kernel_rows, most_v + 1);
    t.rows_forward(kernel, 0, lag_rows, thread_count);
    // The spectrum is real (the kernel is point-symmetric); each block's
    // columns are read whole before its values overwrite them.
    t.column_blocks(scratch.each, [&](double* s, int64_t first, int64_t count) {
      t.load_columns(kernel, lag_rows, s, first, count);
      for (int64_t j = 0; j < count; ++j) {
        double* column = s + 2 * j * t.lv;
        for (int64_t dv = 1; dv < lag_rows; ++dv) {
          column[2 * (t.lv - dv)] = column[2 * dv];
          column[2 * (t.lv - dv) + 1] = -column[2 * dv + 1];
        }
      }
      t.transform_columns(t.column_forward, s);
      for (int64_t k2 = 0; k2 < t.lv; ++k2) {
        for (int64_t j = 0; j < count; ++j) *spectrum_at(*state, first, count, k2 * count + j) = s[2 * (j * t.lv + k2)];
      }
    });
    made.state = std::move(state);
  } catch (const std::bad_alloc&) {
  }
  return made;
}

namespace {

// A datum's place on the lattice, and whether its nodes lie on the plane.
std::vector<lattice_point> lattice_points(const kriging_system& system, int32_t ncols, int32_t nrows) {
  std::vector<lattice_point> points(system.points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double u = system.points[i].x;
    const double v = -system.points[i].y;
    const double first_u = std::floor(u) - (nodes / 2 - 1);
    const double first_v = std::floor(v) - (nodes / 2 - 1);
    const bool spread = first_u >= -margin && first_u + nodes - 1 <= ncols - 1 + margin && first_v >= -margin &&
                        first_v + nodes - 1 <= nrows - 1 + margin;
    points[i] = {u, v, spread};
  }
  return points;
}

// The plane of the masses and its transforms. Its rows, whose transform
// holds the cells' far parts: the nodes' rows, from -margin to
// nrows - 1 + margin; the rows beyond are zeros in the columns' scratch,
// and of the rows back only the cells' are kept.
struct mass_plane {
  plane_transform t;
  int64_t rows;
  aligned_doubles plane;
  column_scratch scratch;
  mass_plane(const far_kernel_state& k, int thread_count)
      : rows(k.nrows + 2 * margin),
        plane(static_cast<std::size_t>(rows) * static_cast<std::size_t>(k.sizes.pitch)),
        scratch(k.sizes, thread_count) {
    t.lu = k.sizes.lu;
    t.lv = k.sizes.lv;
    t.half = k.sizes.half;
    t.pitch = k.sizes.pitch;
  }
  // Row r's far parts: columns 0 .. ncols - 1 from here.
  const double* far_row(int64_t r) const { return t.row(plane.data, r + margin) + margin; }
};

// A spread datum's P x P nodes, from (first_u, first_v), and their
// Lagrange weights along each axis: the same for every set of weights.
struct datum_nodes {
  int64_t first_u;
  int64_t first_v;
  double wu[nodes];
  double wv[nodes];
};

std::vector<datum_nodes> nodes_of(const std::vector<lattice_point>& points, int thread_count) {
  std::vector<datum_nodes> made(points.size());
  share_item_ranges(static_cast<int64_t>(points.size()), 256, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      if (!points[i].spread) continue;
      const double first_u = std::floor(points[i].u) - (nodes / 2 - 1);
      const double first_v = std::floor(points[i].v) - (nodes / 2 - 1);
      made[i].first_u = static_cast<int64_t>(first_u);
      made[i].first_v = static_cast<int64_t>(first_v);
      lagrange_weights(points[i].u - first_u, made[i].wu);
      lagrange_weights(points[i].v - first_v, made[i].wv);
    }
  });
  return made;
}

// One set of weights' far parts of every cell, into the plane (far_row).
void far_parts(const far_kernel_state& k, mass_plane& m, const std::vector<lattice_point>& points,
               const std::vector<datum_nodes>& spread, const std::vector<double>& alpha, int thread_count) {
  const plane_transform& t = m.t;
  double* plane = m.plane.data;
  // The masses: each spread datum's weight on its P x P nodes, the data in
  // their order at every node. Node (u, v) is at plane position
  // (u + margin, v + margin). Bands of rows on the threads, each band
  // taking the data that reach it.
  share_item_ranges(m.rows, 16, thread_count, [&](int64_t begin, int64_t end) {
    std::fill(t.row(plane, begin), t.row(plane, end), 0.0);
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (!points[i].spread) continue;
      const datum_nodes& d = spread[i];
      const int64_t first_row = d.first_v + margin;
      for (int64_t v = std::max(begin, first_row); v < std::min(end, first_row + nodes); ++v) {
        double* row = t.row(plane, v) + d.first_u + margin;
        const double mass_v = alpha[i] * d.wv[v - first_row];
        for (int32_t a = 0; a < nodes; ++a) row[a] += mass_v * d.wu[a];
      }
    }
  });
  // Convolution: rows forward; then each block of columns forward, times
  // the kernel's spectrum, backward, its cells' rows kept; rows backward.
  t.rows_forward(plane, 0, m.rows, thread_count);
  const double scale = 1.0 / (static_cast<double>(t.lu) * static_cast<double>(t.lv));
  t.column_blocks(m.scratch.each, [&](double* s, int64_t first, int64_t count) {
    t.load_columns(plane, m.rows, s, first, count);
    t.transform_columns(t.column_forward, s);
    for (int64_t k2 = 0; k2 < t.lv; ++k2) {
      for (int64_t j = 0; j < count; ++j) {
        const double factor = *spectrum_at(k, first, count, k2 * count + j) * scale;
        s[2 * (j * t.lv + k2)] *= factor;
        s[2 * (j * t.lv + k2) + 1] *= factor;
      }
    }
    t.transform_columns(t.column_backward, s);
    for (int64_t v = margin; v < margin + k.nrows; ++v) {
      double* to = t.row(plane, v) + 2 * first;
      for (int64_t j = 0; j < count; ++j) {
        to[2 * j] = s[2 * (j * t.lv + v)];
        to[2 * j + 1] = s[2 * (j * t.lv + v) + 1];
      }
    }
  });
  t.rows_backward(plane, margin, margin + k.nrows, thread_count);  // the cells' rows
}

// The columns of a row within reach of a datum at column u, dv rows away
// (|dv| < reach): first > last where none is.
struct column_span {
  int32_t first;
  int32_t last;
};
column_span columns_within(double u, double dv, double reach, int32_t ncols) {
  const double half_width = std::sqrt(reach * reach - dv * dv);
  return {std::max<int32_t>(0, static_cast<int32_t>(std::ceil(u - half_width))),
          std::min<int32_t>(ncols - 1, static_cast<int32_t>(std::floor(u + half_width)))};
}

// What a row's near sums read, the same for every set of weights.
struct near_terms {
  const kriging_system& system;
  const far_kernel_state& k;
  const std::vector<lattice_point>& points;
  near_functions near = best_near_functions();
  near_share_table chi = make_near_share_table();
  double spherical_reach = 0.0;  // in cells, where spherical parts are
  near_terms(const kriging_system& s, const far_kernel_state& kernel, const std::vector<lattice_point>& p)
      : system(s), k(kernel), points(p) {
    // The spherical parts reach no farther than their longest range, in
    // cells, along either axis (a circle holds each ellipse).
    for (const correlation_part& part : k.sphericals) {
      spherical_reach = std::max(spherical_reach, std::max(k.smooth.frame.length_x, k.smooth.frame.length_y) * part.scale);
    }
    spherical_reach = spherical_reach * (1.0 + 1e-9) + 1.0;
  }
};

// Row r's near sums for sets of weights, set s's ncols cells at cells +
// s ncols (zeros before): each cell's near data in their order, every
// datum not spread near everywhere with all of C. A datum's terms on the
// row (into terms, max(ncols, near_run_most) doubles) are made once, then
// each set adds its own weight times them: datum i's weights at
// alphas + i sets.
void add_near_sums(const near_terms& x, const double* alphas, int32_t sets, int64_t r, double* cells,
                   double* terms) {
  const int32_t ncols = x.k.ncols;
  const auto spherical_count = static_cast<int32_t>(x.k.sphericals.size());
  const auto add_terms = [&](std::size_t i, int32_t c0, int32_t c1) {
    x.near.add_weighted_terms(terms, c1 - c0 + 1, alphas + i * sets, sets, cells + c0, ncols);
  };
  for (std::size_t i = 0; i < x.points.size(); ++i) {
    const lattice_point& p = x.points[i];
    const double dv = static_cast<double>(r) - p.v;
    if (!p.spread) {
      for (int32_t c = 0; c < ncols; ++c) terms[c] = tabled_correlation_at(x.system.table, c - p.u, -dv);
      add_terms(i, 0, ncols - 1);
      continue;
    }
    if (spherical_count > 0 && std::fabs(dv) < x.spherical_reach) {
      const column_span span = columns_within(p.u, dv, x.spherical_reach, ncols);
      if (span.first <= span.last) {
        x.near.spherical_sums(x.k.smooth.frame, x.k.sphericals.data(), spherical_count,
                              {p.u, -dv, 0.0, span.first, span.last}, terms);
        add_terms(i, span.first, span.last);
      }
    }
    if (std::fabs(dv) >= near_reach) continue;
    const column_span span = columns_within(p.u, dv, near_reach, ncols);
    x.near.near_products(x.k.smooth, x.chi, {p.u, -dv, 0.0, span.first, span.last}, terms);
    add_terms(i, span.first, span.last);
  }
}

}  // namespace

bool correction_by_transform(const kriging_system& system, const std::vector<const kriging_weights*>& weights,
                             const far_kernel& kernel, int thread_count, const batch_row_sink& sink) {
  if (kernel.state == nullptr) return false;
  if (weights.empty()) return true;
  const far_kernel_state& k = *kernel.state;
  const int32_t ncols = k.ncols;
  const int32_t nrows = k.nrows;
  const std::vector<lattice_point> points = lattice_points(system, ncols, nrows);
  try {
    mass_plane m(k, thread_count);
    if (!make_plans(m.t, m.plane.data, m.scratch.each[0]->data)) return false;
    // Every set's far parts wait for the near sums: the last set's in the
    // plane, each other's in nrows x ncols doubles of its own. Where those
    // cannot all be had the sets go in groups, the near terms made anew for
    // each; one fewer than could be had, to leave the rows' scratch room.
    const std::size_t grid_cells = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows);
    std::vector<std::unique_ptr<aligned_doubles>> kept;
    try {
      while (kept.size() + 1 < weights.size()) kept.push_back(std::make_unique<aligned_doubles>(grid_cells));
    } catch (const std::bad_alloc&) {
      if (!kept.empty()) kept.pop_back();
    }
    const std::size_t group = kept.size() + 1;
    // Each worker's rows: a cell's sums for every set of a group, and a
    // datum's terms on the row. Had before any row goes to the sink.
    struct row_scratch {
      std::vector<double> cells;
      std::vector<double> terms;
    };
    const int64_t pieces = (nrows + 3) / 4;  // of 4 rows, the workers taking them in turn
    std::vector<row_scratch> workers;
    make_worker_scratch(workers, static_cast<int>(std::clamp<int64_t>(thread_count, 1, pieces)), [&](row_scratch& w) {
      w.cells.resize(group * static_cast<std::size_t>(ncols));
      w.terms.resize(static_cast<std::size_t>(std::max(ncols, near_run_most)));
    });
    std::vector<const double*> far(group);
    std::vector<int64_t> pitch(group);
    std::vector<double> alphas(points.size() * group);  // a group's weights, datum by datum
    const near_terms terms(system, k, points);
    const std::vector<datum_nodes> spread = nodes_of(points, thread_count);
    for (std::size_t first_set = 0; first_set < weights.size(); first_set += group) {
      const std::size_t sets = std::min(group, weights.size() - first_set);
      // Set first_set + s's far part of row r, column c: far[s][r * pitch[s] + c].
      for (std::size_t s = 0; s < sets; ++s) {
        far_parts(k, m, points, spread, weights[first_set + s]->alpha, thread_count);
        if (s + 1 == sets) {
          far[s] = m.far_row(0);
          pitch[s] = m.t.pitch;
          continue;
        }
        double* to = kept[s]->data;
        share_item_ranges(nrows, 64, thread_count, [&](int64_t begin, int64_t end) {
          for (int64_t r = begin; r < end; ++r) std::copy(m.far_row(r), m.far_row(r) + ncols, to + r * ncols);
        });
        far[s] = to;
        pitch[s] = ncols;
      }
      // Each cell: its near sum, then the far part and the mean.
      for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t s = 0; s < sets; ++s) alphas[i * sets + s] = weights[first_set + s]->alpha[i];
      }
      std::atomic<int64_t> next{0};
      run_on_worker_threads(workers.size(), [&](std::size_t worker) {
        double* cells = workers[worker].cells.data();
        for (int64_t piece = next++; piece < pieces; piece = next++) {
          for (int64_t r = 4 * piece; r < std::min<int64_t>(nrows, 4 * piece + 4); ++r) {
            std::fill(cells, cells + sets * ncols, 0.0);
            add_near_sums(terms, alphas.data(), static_cast<int32_t>(sets), r, cells, workers[worker].terms.data());
            for (std::size_t s = 0; s < sets; ++s) {
              const double mean = weights[first_set + s]->mean;
              const double* far_row = far[s] + r * pitch[s];
              double* row = cells + s * ncols;
              for (int32_t c = 0; c < ncols; ++c) row[c] = mean + (row[c] + far_row[c]);
              sink(static_cast<int>(first_set + s), static_cast<int32_t>(r), row);
            }
            print_progress_dots(0);
          }
        }
      });
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool correction_by_transform(const kriging_system& system, const kriging_weights& weights, const far_kernel& kernel,
                             int thread_count, const correction_row_sink& sink) {
  return correction_by_transform(system, {&weights}, kernel, thread_count,
                                 [&sink](int, int32_t row, const double* corrections) { sink(row, corrections); });
}

bool correction_by_transform(const kriging_system& system, const kriging_weights& weights, int32_t ncols,
                             int32_t nrows, int thread_count, const correction_row_sink& sink) {
  return correction_by_transform(system, weights, make_far_kernel(system.correlation, ncols, nrows, thread_count),
                                 thread_count, sink);
}

void release_transform_memory() { fftw_cleanup(); }
