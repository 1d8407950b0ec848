#include "conditioning/correction_grid.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "conditioning/near_part.h"
#include "field/address_space.h"
#include "field/page_blocks.h"
#include "field/transform_size.h"
#include "field/worker_threads.h"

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
    fftw_cleanup();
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

  void columns(double* a, bool forward, std::vector<aligned_doubles*>& scratch) const {
    const int64_t blocks = (half + block - 1) / block;
    const fftw_plan p = forward ? column_forward : column_backward;
    std::atomic<int64_t> next{0};
    run_on_worker_threads(scratch.size(), [&](std::size_t worker) {
      double* s = scratch[worker]->data;
      for (int64_t b = next++; b < blocks; b = next++) {
        const int64_t first = b * block;
        const int64_t count = std::min<int64_t>(block, half - first);
        // Column j of the block is the contiguous run j * lv .. (j + 1) * lv;
        // the spare columns of a narrower last block are zeros, unread.
        for (int64_t v = 0; v < lv; ++v) {
          const double* from = row(a, v) + 2 * first;
          for (int64_t j = 0; j < block; ++j) {
            double* to = s + 2 * (j * lv + v);
            to[0] = j < count ? from[2 * j] : 0.0;
            to[1] = j < count ? from[2 * j + 1] : 0.0;
          }
        }
        fftw_execute_dft(p, reinterpret_cast<fftw_complex*>(s), reinterpret_cast<fftw_complex*>(s));
        for (int64_t v = 0; v < lv; ++v) {
          double* to = row(a, v) + 2 * first;
          for (int64_t j = 0; j < count; ++j) {
            to[2 * j] = s[2 * (j * lv + v)];
            to[2 * j + 1] = s[2 * (j * lv + v) + 1];
          }
        }
      }
    });
  }

  void forward(double* a, std::vector<aligned_doubles*>& scratch, int threads) const {
    share_item_ranges(lv, 16, threads, [&](int64_t begin, int64_t end) {
      for (int64_t v = begin; v < end; ++v) {
        fftw_execute_dft_r2c(row_forward, row(a, v), reinterpret_cast<fftw_complex*>(row(a, v)));
      }
    });
    columns(a, true, scratch);
  }

  void backward(double* a, std::vector<aligned_doubles*>& scratch, int threads) const {
    columns(a, false, scratch);
    share_item_ranges(lv, 16, threads, [&](int64_t begin, int64_t end) {
      for (int64_t v = begin; v < end; ++v) {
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
                             int32_t nrows, int thread_count, cell_corrections& out) {
  out.resize(static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows));
  share_item_ranges(nrows, 8, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      for (int32_t c = 0; c < ncols; ++c) {
        out[static_cast<std::size_t>(r) * ncols + c] =
            kriging_estimate(system, weights, c, -static_cast<double>(r));
      }
    }
  });
}

bool correction_by_transform(const kriging_system& system, const kriging_weights& weights, int32_t ncols,
                             int32_t nrows, int thread_count, cell_corrections& out) {
  const std::size_t n = system.points.size();
  // Node positions run from -margin to ncols - 1 + margin and the cells
  // read from 0 to ncols - 1: the lags from a node to a cell stay within
  // most_u of 0, and a transform of at least 2 most_u + 1 points keeps them
  // apart (the sums at other positions wrap around, and are not read).
  const int64_t most_u = ncols - 1 + margin;
  const int64_t most_v = nrows - 1 + margin;
  plane_transform t;
  t.lu = smooth_transform_size(2 * most_u + 1);
  t.lv = smooth_transform_size(2 * most_v + 1);
  if (t.lu > INT32_MAX / 4 || t.lv > INT32_MAX / 4) return false;
  const int64_t half = t.lu / 2 + 1;
  t.half = half;
  t.pitch = (2 * half + 7) / 8 * 8;
  const std::size_t plane_doubles = static_cast<std::size_t>(t.lv) * static_cast<std::size_t>(t.pitch);
  const std::size_t spectrum_doubles = static_cast<std::size_t>(t.lv) * static_cast<std::size_t>(half);
  std::vector<lattice_point> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double u = system.points[i].x;
    const double v = -system.points[i].y;
    const double first_u = std::floor(u) - (nodes / 2 - 1);
    const double first_v = std::floor(v) - (nodes / 2 - 1);
    const bool spread = first_u >= -margin && first_u + nodes - 1 <= ncols - 1 + margin && first_v >= -margin &&
                        first_v + nodes - 1 <= nrows - 1 + margin;
    points[i] = {u, v, spread};
  }
  try {
    aligned_doubles plane(plane_doubles);
    aligned_doubles spectrum(spectrum_doubles);  // every entry is written below
    out.resize(static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows));
    // Each thread's columns; where memory runs out after the first, fewer
    // threads transform them (the same bits).
    std::vector<std::unique_ptr<aligned_doubles>> owned;
    std::vector<aligned_doubles*> scratch;
    for (int i = 0; i < std::max(1, thread_count); ++i) {
      try {
        owned.push_back(std::make_unique<aligned_doubles>(t.scratch_doubles()));
      } catch (const std::bad_alloc&) {
        if (i == 0) throw;
        break;
      }
      scratch.push_back(owned.back().get());
    }
    // FFTW's planner ends the process where its memory runs out: its room
    // is made sure of first.
    if (!address_space_available((std::size_t{8} << 20) + 64 * static_cast<std::size_t>(t.lu + t.lv))) return false;
    if (!t.plan(plane.data, scratch[0]->data)) return false;

    // The far kernel C (1 - chi) at every lag the convolution reads, put
    // circularly: lag (du, dv) at (du mod lu, dv mod lv).
    // The lags dv >= 0 first; C(-d) = C(d), so a row dv < 0 is the row -dv
    // read backwards.
    const near_functions near = best_near_functions();
    const auto lag_row = [&](int64_t v) {
      double* row = t.row(plane.data, v);
      std::fill(row, row + t.pitch, 0.0);
      const int64_t dv = v <= most_v ? v : v - t.lv;
      if (dv < -most_v || dv > most_v) return;
      if (dv < 0) {
        const double* mirror = t.row(plane.data, -dv);
        for (int64_t u = 0; u < t.lu; ++u) row[u] = mirror[u == 0 ? 0 : t.lu - u];
        return;
      }
      // du from 0 to most_u at u = du, from -most_u to -1 at u = lu + du
      const auto most = static_cast<int32_t>(most_u);
      near.run_correlations(system.table, 0.0, -static_cast<double>(dv), 0, most + 1, row);
      near.run_correlations(system.table, 0.0, -static_cast<double>(dv), -most, most, row + (t.lu - most_u));
      if (dv >= near_reach) return;
      for (int64_t u = 0; u < t.lu; ++u) {
        const int64_t du = u <= most_u ? u : u - t.lu;
        if (du <= -near_reach || du >= near_reach) continue;
        const double rho = std::sqrt(static_cast<double>(du * du + dv * dv));
        row[u] = row[u] * (1.0 - near_share(rho));
      }
    };
    const int64_t nonnegative = std::min<int64_t>(most_v + 1, t.lv);
    share_item_ranges(nonnegative, 16, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t v = begin; v < end; ++v) lag_row(v);
    });
    share_item_ranges(t.lv - nonnegative, 16, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t v = nonnegative + begin; v < nonnegative + end; ++v) lag_row(v);
    });
    t.forward(plane.data, scratch, thread_count);
    // The kernel is point-symmetric, so its spectrum is real.
    share_item_ranges(t.lv, 16, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t v = begin; v < end; ++v) {
        const double* row = t.row(plane.data, v);
        for (int64_t k = 0; k < half; ++k) spectrum.data[v * half + k] = row[2 * k];
      }
    });

    // The masses: each spread datum's weight on its P x P nodes, the data
    // in their order. Node (u, v) is at plane position (u + margin, v + margin).
    share_item_ranges(t.lv, 16, thread_count, [&](int64_t begin, int64_t end) {
      std::fill(t.row(plane.data, begin), t.row(plane.data, end), 0.0);
    });
    double wu[nodes];
    double wv[nodes];
    for (std::size_t i = 0; i < n; ++i) {
      if (!points[i].spread) continue;
      const double first_u = std::floor(points[i].u) - (nodes / 2 - 1);
      const double first_v = std::floor(points[i].v) - (nodes / 2 - 1);
      lagrange_weights(points[i].u - first_u, wu);
      lagrange_weights(points[i].v - first_v, wv);
      for (int32_t b = 0; b < nodes; ++b) {
        double* row = t.row(plane.data, static_cast<int64_t>(first_v) + b + margin);
        const double mass_v = weights.alpha[i] * wv[b];
        for (int32_t a = 0; a < nodes; ++a) row[static_cast<int64_t>(first_u) + a + margin] += mass_v * wu[a];
      }
    }
    t.forward(plane.data, scratch, thread_count);
    const double scale = 1.0 / (static_cast<double>(t.lu) * static_cast<double>(t.lv));
    share_item_ranges(t.lv, 16, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t v = begin; v < end; ++v) {
        double* row = t.row(plane.data, v);
        for (int64_t k = 0; k < half; ++k) {
          const double s = spectrum.data[v * half + k] * scale;
          row[2 * k] *= s;
          row[2 * k + 1] *= s;
        }
      }
    });
    t.backward(plane.data, scratch, thread_count);

    const near_share_table chi = make_near_share_table();
    // Each cell: its near data in their order (every datum not spread is
    // near everywhere, with all of C), then the far part and the mean.
    share_item_ranges(nrows, 4, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t r = begin; r < end; ++r) {
        double* cells = out.data() + static_cast<std::size_t>(r) * ncols;
        std::fill(cells, cells + ncols, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
          const lattice_point& p = points[i];
          const double dv = static_cast<double>(r) - p.v;
          if (!p.spread) {
            for (int32_t c = 0; c < ncols; ++c) {
              cells[c] += weights.alpha[i] * tabled_correlation_at(system.table, c - p.u, -dv);
            }
            continue;
          }
          if (std::fabs(dv) >= near_reach) continue;
          const double half_width = std::sqrt(near_reach * near_reach - dv * dv);
          const int32_t c0 = std::max<int32_t>(0, static_cast<int32_t>(std::ceil(p.u - half_width)));
          const int32_t c1 = std::min<int32_t>(ncols - 1, static_cast<int32_t>(std::floor(p.u + half_width)));
          near.add_near_run(system.table, chi, {p.u, -dv, weights.alpha[i], c0, c1}, cells);
        }
        const double* far = t.row(plane.data, r + margin) + margin;
        for (int32_t c = 0; c < ncols; ++c) cells[c] = weights.mean + (cells[c] + far[c]);
      }
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
