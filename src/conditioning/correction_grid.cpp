#include "conditioning/correction_grid.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "field/address_space.h"
#include "field/worker_threads.h"

namespace {

constexpr int32_t nodes = 24;           // P: Lagrange nodes per axis
constexpr double width = 6.0;           // w, in cells
constexpr double centre = 6.5 * width;  // r0
constexpr double reach = 13.0 * width;  // beyond it chi is below 4e-20: the near part ends
constexpr int32_t margin = nodes / 2 + 1;  // node positions beyond the grid's edge on each side

double near_share(double rho) { return rho >= reach ? 0.0 : 0.5 * std::erfc((rho - centre) / width); }

// The smallest 2^a 3^b 5^c >= n.
int64_t smooth_length(int64_t n) {
  int64_t best = INT64_MAX;
  for (int64_t a = 1; a < 2 * n + 2; a *= 2) {
    for (int64_t b = a; b < 2 * n + 2; b *= 3) {
      for (int64_t c = b; c < 2 * n + 2; c *= 5) {
        if (c >= n) best = std::min(best, c);
      }
    }
  }
  return best;
}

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

struct aligned_doubles {
  double* data = nullptr;
  explicit aligned_doubles(std::size_t count) {
    data = static_cast<double*>(std::aligned_alloc(64, (count * sizeof(double) + 63) / 64 * 64));
    if (data == nullptr) throw std::bad_alloc();
  }
  ~aligned_doubles() { std::free(data); }
  aligned_doubles(const aligned_doubles&) = delete;
  aligned_doubles& operator=(const aligned_doubles&) = delete;
};

// A two-dimensional real transform of lu x lv points held in place as lv
// rows of lu + 2 doubles (lu / 2 + 1 complex values after the forward
// transform), as one-dimensional plans over rows and blocks of columns.
struct plane_transform {
  int64_t lu = 0;
  int64_t lv = 0;
  int64_t half = 0;  // lu / 2 + 1 complex values a row
  static constexpr int32_t block = 8;  // columns a column plan transforms at once
  fftw_plan row_forward = nullptr;
  fftw_plan row_backward = nullptr;
  fftw_plan column_forward = nullptr;
  fftw_plan column_backward = nullptr;
  fftw_plan rest_forward = nullptr;  // the last, narrower block of columns
  fftw_plan rest_backward = nullptr;

  ~plane_transform() {
    for (fftw_plan p : {row_forward, row_backward, column_forward, column_backward, rest_forward, rest_backward}) {
      if (p != nullptr) fftw_destroy_plan(p);
    }
    fftw_cleanup();
  }

  bool plan(double* a) {
    half = lu / 2 + 1;
    const int n_u = static_cast<int>(lu);
    const int n_v = static_cast<int>(lv);
    const int stride = static_cast<int>(half);
    auto* c = reinterpret_cast<fftw_complex*>(a);
    constexpr unsigned flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;
    row_forward = fftw_plan_many_dft_r2c(1, &n_u, 1, a, nullptr, 1, 0, c, nullptr, 1, 0, flags);
    row_backward = fftw_plan_many_dft_c2r(1, &n_u, 1, c, nullptr, 1, 0, a, nullptr, 1, 0, flags);
    const int wide = static_cast<int>(std::min<int64_t>(block, half));
    column_forward = fftw_plan_many_dft(1, &n_v, wide, c, nullptr, stride, 1, c, nullptr, stride, 1, FFTW_FORWARD, flags);
    column_backward =
        fftw_plan_many_dft(1, &n_v, wide, c, nullptr, stride, 1, c, nullptr, stride, 1, FFTW_BACKWARD, flags);
    const int rest = static_cast<int>(half % block);
    if (rest != 0 && half > block) {
      rest_forward = fftw_plan_many_dft(1, &n_v, rest, c, nullptr, stride, 1, c, nullptr, stride, 1, FFTW_FORWARD, flags);
      rest_backward =
          fftw_plan_many_dft(1, &n_v, rest, c, nullptr, stride, 1, c, nullptr, stride, 1, FFTW_BACKWARD, flags);
      if (rest_forward == nullptr || rest_backward == nullptr) return false;
    }
    return row_forward != nullptr && row_backward != nullptr && column_forward != nullptr &&
           column_backward != nullptr;
  }

  double* row(double* a, int64_t v) const { return a + v * 2 * half; }

  void columns(double* a, bool forward, int threads) const {
    auto* c = reinterpret_cast<fftw_complex*>(a);
    const int64_t blocks = (half + block - 1) / block;
    share_item_ranges(blocks, 1, threads, [&](int64_t begin, int64_t end) {
      for (int64_t b = begin; b < end; ++b) {
        const int64_t first = b * block;
        const bool narrow = first + block > half && rest_forward != nullptr;
        const fftw_plan p = narrow ? (forward ? rest_forward : rest_backward) : (forward ? column_forward : column_backward);
        fftw_execute_dft(p, c + first, c + first);
      }
    });
  }

  void forward(double* a, int threads) const {
    share_item_ranges(lv, 16, threads, [&](int64_t begin, int64_t end) {
      for (int64_t v = begin; v < end; ++v) {
        fftw_execute_dft_r2c(row_forward, row(a, v), reinterpret_cast<fftw_complex*>(row(a, v)));
      }
    });
    columns(a, true, threads);
  }

  void backward(double* a, int threads) const {
    columns(a, false, threads);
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
                             int32_t nrows, int thread_count, std::vector<double>& out) {
  out.assign(static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows), 0.0);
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
                             int32_t nrows, int thread_count, std::vector<double>& out) {
  const std::size_t n = system.points.size();
  // Node positions run from -margin to ncols - 1 + margin: the lags the
  // convolution reads stay within most_u of 0, and a transform of at least
  // 2 most_u + 1 points keeps them apart.
  const int64_t most_u = ncols - 1 + 2 * margin;
  const int64_t most_v = nrows - 1 + 2 * margin;
  plane_transform t;
  t.lu = smooth_length(2 * most_u + 1);
  t.lv = smooth_length(2 * most_v + 1);
  if (t.lu > INT32_MAX / 4 || t.lv > INT32_MAX / 4) return false;
  const int64_t half = t.lu / 2 + 1;
  const std::size_t plane_doubles = static_cast<std::size_t>(t.lv) * static_cast<std::size_t>(2 * half);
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
    std::vector<double> spectrum(spectrum_doubles);
    out.assign(static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows), 0.0);
    // FFTW's planner ends the process where its memory runs out: its room
    // is made sure of first.
    if (!address_space_available((std::size_t{8} << 20) + 64 * static_cast<std::size_t>(t.lu + t.lv))) return false;
    if (!t.plan(plane.data)) return false;

    // The far kernel C (1 - chi) at every lag the convolution reads, put
    // circularly: lag (du, dv) at (du mod lu, dv mod lv).
    share_item_ranges(t.lv, 16, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t v = begin; v < end; ++v) {
        double* row = t.row(plane.data, v);
        std::fill(row, row + 2 * half, 0.0);
        const int64_t dv = v <= most_v ? v : v - t.lv;
        if (dv < -most_v || dv > most_v) continue;
        for (int64_t u = 0; u < t.lu; ++u) {
          const int64_t du = u <= most_u ? u : u - t.lu;
          if (du < -most_u || du > most_u) continue;
          const double rho = std::sqrt(static_cast<double>(du * du + dv * dv));
          const double c = correlation_at(system.correlation, static_cast<double>(du), -static_cast<double>(dv));
          row[u] = c * (1.0 - near_share(rho));
        }
      }
    });
    t.forward(plane.data, thread_count);
    // The kernel is point-symmetric, so its spectrum is real.
    share_item_ranges(t.lv, 16, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t v = begin; v < end; ++v) {
        const double* row = t.row(plane.data, v);
        for (int64_t k = 0; k < half; ++k) spectrum[static_cast<std::size_t>(v * half + k)] = row[2 * k];
      }
    });

    // The masses: each spread datum's weight on its P x P nodes, the data
    // in their order. Node (u, v) is at plane position (u + margin, v + margin).
    std::fill(plane.data, plane.data + plane_doubles, 0.0);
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
    t.forward(plane.data, thread_count);
    const double scale = 1.0 / (static_cast<double>(t.lu) * static_cast<double>(t.lv));
    share_item_ranges(t.lv, 16, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t v = begin; v < end; ++v) {
        double* row = t.row(plane.data, v);
        for (int64_t k = 0; k < half; ++k) {
          const double s = spectrum[static_cast<std::size_t>(v * half + k)] * scale;
          row[2 * k] *= s;
          row[2 * k + 1] *= s;
        }
      }
    });
    t.backward(plane.data, thread_count);

    // Each cell: its near data in their order (every datum not spread is
    // near everywhere, with all of C), then the far part and the mean.
    share_item_ranges(nrows, 4, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t r = begin; r < end; ++r) {
        double* cells = out.data() + static_cast<std::size_t>(r) * ncols;
        for (std::size_t i = 0; i < n; ++i) {
          const lattice_point& p = points[i];
          const double dv = static_cast<double>(r) - p.v;
          if (p.spread && std::fabs(dv) >= reach) continue;
          int32_t c0 = 0;
          int32_t c1 = ncols - 1;
          if (p.spread) {
            const double half_width = std::sqrt(reach * reach - dv * dv);
            c0 = std::max<int32_t>(0, static_cast<int32_t>(std::ceil(p.u - half_width)));
            c1 = std::min<int32_t>(ncols - 1, static_cast<int32_t>(std::floor(p.u + half_width)));
          }
          for (int32_t c = c0; c <= c1; ++c) {
            const double du = c - p.u;
            const double corr = correlation_at(system.correlation, du, -dv);
            const double share = p.spread ? near_share(std::sqrt(du * du + dv * dv)) : 1.0;
            cells[c] += weights.alpha[i] * (corr * share);
          }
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
