// The NUFFT synthesis proper: each batch of rows spread onto the fine grid
// (nufft_spread.h), transformed by FFTW, deconvolved and certified cell by
// cell against the bound (nufft_bounds.h), the refused cells settled by the
// scattered products and the direct sum; the plan (nufft_plan.h) and the
// cost model (nufft_cost.h) beside it.
#include "field/nufft/nufft_synthesis.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "digits/same_text.h"
#include "field/modes/argument_range.h"
#include "field/nufft/nufft_bounds.h"
#include "field/nufft/nufft_cost.h"
#include "field/nufft/nufft_job.h"
#include "field/nufft/nufft_plan.h"
#include "field/nufft/nufft_spread.h"
#include "field/separable/refused_cells.h"
#include "field/separable/scattered_products.h"
#include "field/separable/separable_error_bound.h"
#include "memory/address_space.h"
#include "progress/progress_dots.h"
#include "threads/worker_threads.h"

using namespace nufft;

namespace {

constexpr double argument_limit = 1e14;  // as for the separable product
constexpr int32_t fewest_columns = 64;

// The cells the NUFFT's bound refused: first the separable product for just
// those cells (scattered_products.h), then the direct sum for what it
// cannot prove either. The lists' room and the direct sum's lanes are made
// before the work: nothing here obtains memory but the second tier, which
// only saves time.
void settle_refused(const nufft_job& job, nufft_scratch& s) {
  const separable_problem& p = *job.p;
  int64_t proven = 0;
  try {
    proven = prove_by_scattered_products(p, *job.k, job.products, s.pending, s.products);
  } catch (const std::bad_alloc&) {
    // Without its memory, every cell still waiting goes to the direct sum.
    s.products = scattered_product_scratch{};
  }
  const mode_terms modes{p.sin_angle, p.wave_number, p.phase, p.mode_count};
  for (const auto* cells : {&s.pending, &s.passed_over}) {
    write_direct_sums_of_cells(*job.k, modes, p.cos_angle, p.x_scaled, p.y_scaled, cells->data(), cells->size(),
                               p.amplitude, p.nugget, p.grid, s.refused_lanes);
  }
  if (p.counts != nullptr) {
    p.counts->products += proven;
    p.counts->refused += static_cast<int64_t>(s.pending.size() + s.passed_over.size());
  }
  s.pending.clear();
  s.passed_over.clear();
}

void compute_batch(nufft_job& job, nufft_scratch& s, int32_t batch) {
  const separable_problem& p = *job.p;
  const nufft_setup& setup = *job.setup;
  const int32_t n = p.mode_count;
  const int32_t m = setup.fine_size;
  const int32_t r0 = batch * nufft_batch_rows;
  const int32_t rows = std::min(nufft_batch_rows, p.nrows - r0);

  job.k->factor_table(job.row_coord.data() + r0, nufft_batch_rows, job.products.cos_coef.data(), p.phase, n,
                      nufft_batch_rows, s.table.data());
  for (int32_t i = 0; i < n; ++i) {
    const int32_t l = setup.order[i];
    const double* cb = s.table.data() + static_cast<std::size_t>(l) * nufft_point_doubles;
    const double* sb = cb + nufft_batch_rows;
    const double mc = setup.modulation[2 * static_cast<std::size_t>(i)];
    const double ms = setup.modulation[2 * static_cast<std::size_t>(i) + 1];
    double* out = s.strengths.data() + static_cast<std::size_t>(i) * nufft_point_doubles;
    for (int32_t r = 0; r < nufft_batch_rows; ++r) {
      out[2 * r] = cb[r] * mc - sb[r] * ms;
      out[2 * r + 1] = cb[r] * ms + sb[r] * mc;
    }
  }
  double* grid = s.grid.data;
  const std::size_t grid_doubles = static_cast<std::size_t>(m) * nufft_point_doubles;
  std::fill(grid, grid + grid_doubles, 0.0);
  std::fill(s.compensation.begin(), s.compensation.end(), 0.0);
  double running[nufft_point_doubles] = {};
  double norms[nufft_point_doubles];

  const double nd = n;
  const double f = p.amplitude;
  const double per_fine = 1.01 * u * setup.weight_sum * nd * (1.0 + 1e-6);
  const double per_strength = setup.weight_sum * nd * (1.0 + 1e-6);  // sum |p| over the products
  const double rho0 = (2.0 * separable_safety_factor + 4.5) * u;
  const double direct_fixed = job.phase_sum * u + (7.0 * separable_safety_factor + 1.0) * u * nd;
  const double scale = p.bound_scale * slack;
  // The row's share of Part B's bound for the fine grid as it stands: every
  // term is a sum over the modes spread so far, so the bound of the whole
  // row holds each prefix too.
  const auto fine_bound = [&](int32_t dr) {
    const double norm = norms[2 * dr] + norms[2 * dr + 1];
    return (setup.fft_factor * norm + u * (1.0 + u) * norm +
            setup.compensation_factor * (running[2 * dr] + running[2 * dr + 1] + per_strength) + per_fine) *
           (1.0 + 4.0 * u);
  };
  int32_t begin = 0;
  for (int32_t g = 0; g < setup.groups; ++g) {
    const int32_t end = setup.group_end[g];
    job.spread(s.strengths.data() + static_cast<std::size_t>(begin) * nufft_point_doubles, setup.start.data() + begin,
               setup.weights.data() + static_cast<std::size_t>(begin) * nufft_window_width, end - begin, m, grid,
               s.compensation.data(), running);
    const double group_modes = end - begin;
    begin = end;
    if (g + 1 == setup.groups) break;
    // A prefix of the modes, in the direct sum's order: its transform
    // bounds the direct sum's partial sums at the group's end.
    job.finish(grid, s.compensation.data(), m, s.prefix.data, norms);
    fftw_execute_dft(job.plan, reinterpret_cast<fftw_complex*>(s.prefix.data),
                     reinterpret_cast<fftw_complex*>(s.prefix.data));
    for (int32_t dr = 0; dr < rows; ++dr) {
      const double fine = fine_bound(dr);
      const double row_b = f * (job.row_terms[r0 + dr] + rho0 * nd);
      double* sums = s.group_sums.data() + static_cast<std::size_t>(dr) * p.ncols;
      double* ends = s.group_ends.data() + (static_cast<std::size_t>(g) * nufft_batch_rows + dr) * p.ncols;
      const double* starts = ends - static_cast<std::size_t>(nufft_batch_rows) * p.ncols;
      for (int32_t c = 0; c < p.ncols; ++c) {
        const double v = s.prefix.data[static_cast<std::size_t>(setup.fine_index[c]) * nufft_point_doubles + 2 * dr] *
                         setup.deconvolution[c];
        const double size = std::fabs(v);
        const double e = setup.deconvolution[c] * fine + setup.column_bound[c] + row_b + 2.001 * u * size;
        const double at_end = (size + e) / f * (1.0 + 1e-6);
        const double a = g == 0 ? 0.0 : starts[c];
        sums[c] = (g == 0 ? 0.0 : sums[c]) + group_partial_bound(a, at_end, group_modes);
        ends[c] = at_end;
      }
    }
  }
  const double last_modes = n - (setup.groups == 1 ? 0 : setup.group_end[setup.groups - 2]);
  job.finish(grid, s.compensation.data(), m, grid, norms);
  fftw_execute_dft(job.plan, reinterpret_cast<fftw_complex*>(grid), reinterpret_cast<fftw_complex*>(grid));
  const bool vector_test = job.k->certify_cells != nullptr && p.transform.cm_log != 1;
  cell_certification certification{{0.0, 1.0, 0.0, 0.0, 0.0}, 1.0, p.transform.stand_dev, p.transform.average,
                                   same_text_decade_scales};
  double nugget_terms[64] = {};
  if (p.nugget.present) {
    certification.keep = p.nugget.keep;
    certification.nugget_terms = nugget_terms;
  }
  s.refused.clear();
  for (int32_t dr = 0; dr < rows; ++dr) {
    const int32_t r = r0 + dr + 1;
    const double cy = job.row_terms[r - 1];
    const double fine = fine_bound(dr);
    const double* sums_before = s.group_sums.data() + static_cast<std::size_t>(dr) * p.ncols;
    const bool first_group = setup.groups == 1;
    // The bounds at the start of the last group; with one group there is
    // none (and no table to point into).
    const double* last_start =
        first_group ? nullptr
                    : s.group_ends.data() +
                          (static_cast<std::size_t>(setup.groups - 2) * nufft_batch_rows + dr) * p.ncols;
    const double row_b = f * (cy + rho0 * nd);
    const double row_a = f * (cy + direct_fixed);
    for (int32_t c = 0; c < p.ncols; ++c) {
      const double v = grid[static_cast<std::size_t>(setup.fine_index[c]) * nufft_point_doubles + 2 * dr] *
                       setup.deconvolution[c];
      const double size = std::fabs(v);
      const double e_b = setup.deconvolution[c] * fine + setup.column_bound[c] + row_b + 2.001 * u * size;
      const double at_end = (size + e_b) / f * (1.0 + 1e-6);
      const double sums = first_group ? group_partial_bound(0.0, at_end, last_modes)
                                      : sums_before[c] + group_partial_bound(last_start[c], at_end, last_modes);
      const double rest = e_b + row_a + 4.0 * u * size;
      s.values[c] = v;
      s.partials[c] = sums;
      s.rests[c] = rest;
      s.at_ends[c] = at_end;
      s.bounds[c] = scale * (rest + f * u * sums) + 2.0 * u * size;
    }
    for (int32_t c0 = 0; c0 < p.ncols; c0 += 64) {
      const int32_t count = std::min(64, p.ncols - c0);
      uint64_t proven = 0;
      if (vector_test) {
        const int32_t lanes = (count + job.k->group_width - 1) / job.k->group_width * job.k->group_width;
        double out[64];
        if (p.nugget.present) {
          std::copy(p.grid[r] + c0 + 1, p.grid[r] + c0 + 1 + count, nugget_terms);
          std::fill(nugget_terms + count, nugget_terms + lanes, 0.0);
        }
        proven = job.k->certify_cells(certification, s.values.data() + c0, s.zeros.data(), s.bounds.data() + c0,
                                      s.zeros.data(), lanes, out);
      }
      for (int32_t i = 0; i < count; ++i) {
        const int32_t c = c0 + i + 1;
        const double v = s.values[c - 1];
        if (!((proven >> i) & 1)) {
          const double e = s.bounds[c - 1];
          if (!same_final_text_between(p, r, c, v - e, v + e)) {
            // The cell's partial sums by their binades: a tighter bound,
            // too dear to evaluate for every cell.
            const double binades = job.binades ? binade_sums(job, s, dr, c - 1) : s.partials[c - 1];
            const double e2 = job.binades ? scale * (s.rests[c - 1] + f * u * binades) + 2.0 * u * std::fabs(v) : e;
            if (!(e2 < e) || !same_final_text_between(p, r, c, v - e2, v + e2)) {
              if (argument_gaps_prove(job, r, c, v, e, std::min(binades, s.partials[c - 1]), fine)) {
                p.grid[r][c] = final_value(p, r, c, v);
                if (p.counts != nullptr) ++p.counts->gaps;
                continue;
              }
              // The products' bound is at least its part without the
              // sampled sums: where that much around this value (within a
              // hair of theirs) already spans two texts, they are passed
              // over, and the cell goes straight to the direct sum.
              const double least = cell_error_bound(job.products.bound, job.products.column_terms[c - 1], cy, 0.0, v);
              if (same_final_text_between(p, r, c, v - least, v + least)) {
                s.refused.emplace_back(r, c);
              } else {
                s.passed_over.emplace_back(r, c);
              }
              continue;
            }
          }
        }
        p.grid[r][c] = final_value(p, r, c, v);
      }
    }
  }
  if (p.counts != nullptr) p.counts->cells += static_cast<int64_t>(rows) * p.ncols;
  s.pending.insert(s.pending.end(), s.refused.begin(), s.refused.end());
  if (s.pending.size() + s.passed_over.size() >= pending_limit) settle_refused(job, s);
  print_progress_dots(rows);
}

void run_batches(nufft_job& job, nufft_scratch& s) {
  const int32_t batches = (job.p->nrows + nufft_batch_rows - 1) / nufft_batch_rows;
  for (int32_t b = job.next_batch++; b < batches; b = job.next_batch++) compute_batch(job, s, b);
  settle_refused(job, s);
}

bool spreading_supported() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

// FFTW's planner is not thread-safe: plans are made on one thread at a time.
std::mutex planner_lock;

}  // namespace

double nufft_fft_error_factor(int32_t fine_size) { return fft_error_factor(fine_size); }

bool nufft_applies(const separable_problem& p, double scale_x, double scale_y) {
  if (p.ncols < fewest_columns || p.nrows < 1) return false;
  if (!spreading_supported()) return false;
  if (!std::isfinite(scale_x) || !std::isfinite(scale_y)) return false;
  if (!std::isfinite(p.transform.average) || !std::isfinite(p.transform.stand_dev)) return false;
  return cosine_arguments_below(argument_limit, p.x_scaled, p.ncols, p.y_scaled, p.nrows, p.sin_angle, p.cos_angle,
                                p.wave_number, p.phase, p.mode_count);
}

bool synthesize_nufft(const separable_problem& p, const column_step& step, const separable_kernels& kernels,
                      int thread_count, int32_t groups) {
  nufft_setup setup;
  nufft_job job;
  job.p = &p;
  job.k = &kernels;
  job.setup = &setup;
#if defined(__x86_64__)
  const bool wide = __builtin_cpu_supports("avx512f");
  job.spread = wide ? nufft_spread_avx512 : nufft_spread_avx2;
  job.finish = wide ? nufft_finish_avx512 : nufft_finish_avx2;
#endif
  const int32_t n = p.mode_count;
  const int32_t batches = (p.nrows + nufft_batch_rows - 1) / nufft_batch_rows;
  const int threads = std::clamp(thread_count, 1, batches);
  const int32_t width = kernels.group_width;
  const auto round_up = [](int32_t a, int32_t b) { return (a + b - 1) / b * b; };
  std::vector<double> column_terms;
  std::vector<double> column_coord;
  std::vector<nufft_scratch> scratch;
  try {
    column_terms.assign(static_cast<std::size_t>(round_up(p.ncols, width)), 0.0);
    column_coord.assign(column_terms.size(), 0.0);
    const int32_t padded_rows = round_up(p.nrows, std::max(width, nufft_batch_rows));
    job.row_terms.assign(static_cast<std::size_t>(padded_rows), 0.0);
    job.row_coord.assign(static_cast<std::size_t>(padded_rows), p.y_scaled[p.nrows - 1]);
    // fl(k st), fl(k ct) and the phases, padded: the side terms, the row
    // factors and the second tier all read them. The side terms are filled
    // in below.
    job.products =
        make_scattered_product_terms(p, kernels, column_terms.data(), job.row_terms.data(), p.product_bound_scale);
    for (int32_t l = 0; l < n; ++l) job.phase_sum += std::fabs(p.phase[l]);
    job.phase_sum *= 1.0 + 1e-6;
    std::copy(p.x_scaled, p.x_scaled + p.ncols, column_coord.begin());
    std::copy(p.y_scaled, p.y_scaled + p.nrows, job.row_coord.begin());
    // The side terms, N operations a coordinate, shared among the threads
    // in whole vectors.
    const int64_t piece = round_up(256, width);
    share_item_ranges(static_cast<int64_t>(column_coord.size()), piece, threads, [&](int64_t begin, int64_t end) {
      separable_side_terms(kernels, column_coord.data() + begin, static_cast<int32_t>(end - begin), p.sin_angle,
                           p.wave_number, job.products.sin_coef.data(), nullptr, n, column_terms.data() + begin);
    });
    // Cy of the padding rows is never read.
    std::vector<double> row_side(job.row_coord.begin(), job.row_coord.begin() + round_up(p.nrows, width));
    share_item_ranges(static_cast<int64_t>(row_side.size()), piece, threads, [&](int64_t begin, int64_t end) {
      separable_side_terms(kernels, row_side.data() + begin, static_cast<int32_t>(end - begin), p.cos_angle,
                           p.wave_number, job.products.cos_coef.data(), p.phase, n, job.row_terms.data() + begin);
    });
    make_setup(p, step, column_terms, groups > 0 ? groups : prefix_groups(p, thread_count), threads, setup);
    // The gaps' per-mode terms, padded with zeros (whose arguments are all
    // 0: no gap) as the products' are.
    const std::size_t padded = job.products.sin_coef.size();
    job.gap_coefficients.assign(5 * padded, 0.0);
    double* gap_terms = job.gap_coefficients.data();
    for (int32_t l = 0; l < n; ++l) {
      gap_terms[l] = p.sin_angle[l];
      gap_terms[padded + l] = p.cos_angle[l];
      gap_terms[2 * padded + l] = p.wave_number[l];
      gap_terms[3 * padded + l] = setup.step_high[l];
      gap_terms[4 * padded + l] = setup.step_low[l];
    }
    job.gaps = argument_gap_terms{gap_terms,
                                  gap_terms + padded,
                                  gap_terms + 2 * padded,
                                  job.products.phase.data(),
                                  job.products.cos_coef.data(),
                                  gap_terms + 3 * padded,
                                  gap_terms + 4 * padded,
                                  static_cast<int32_t>(padded)};
    const double nd = n;
    job.partial_sum_error =
        (*std::max_element(column_terms.begin(), column_terms.end()) +
         *std::max_element(job.row_terms.begin(), job.row_terms.end()) + job.phase_sum * u +
         (7.0 * separable_safety_factor + 1.0) * u * nd + 2.0 * u * nd * nd) *
        (1.0 + 1e-6);
    // Below these every count in group_rounding_bound is an exact integer.
    job.binades = nd < 0x1p23 && job.partial_sum_error < 1.0;
    const std::size_t grid_doubles = static_cast<std::size_t>(setup.fine_size) * nufft_point_doubles;
    const std::size_t row_doubles = static_cast<std::size_t>(round_up(p.ncols, 64));
    // A batch refuses at most its cells; the lists wait until they hold
    // pending_limit (or the whole grid), so each has room for that and a
    // batch more.
    const std::size_t batch_cells = static_cast<std::size_t>(nufft_batch_rows) * p.ncols;
    const std::size_t list_cells =
        std::min(pending_limit, static_cast<std::size_t>(p.nrows) * static_cast<std::size_t>(p.ncols)) + batch_cells;
    make_worker_scratch(scratch, threads, [&](nufft_scratch& s) {
      s.grid.obtain(grid_doubles);
      s.table.resize(static_cast<std::size_t>(n) * nufft_point_doubles);
      s.compensation.resize(grid_doubles);
      s.strengths.resize(static_cast<std::size_t>(n) * nufft_point_doubles);
      s.refused.reserve(batch_cells);
      s.pending.reserve(list_cells);
      s.passed_over.reserve(list_cells);
      make_refused_cell_lanes(s.refused_lanes, width);
      if (setup.groups > 1) {
        s.prefix.obtain(grid_doubles);
        s.group_sums.resize(static_cast<std::size_t>(p.ncols) * nufft_batch_rows);
        s.group_ends.resize(static_cast<std::size_t>(p.ncols) * nufft_batch_rows * (setup.groups - 1));
      }
      s.values.assign(row_doubles, 1.0);
      s.bounds.assign(row_doubles, 0.0);
      s.rests.assign(row_doubles, 0.0);
      s.partials.assign(row_doubles, 0.0);
      s.at_ends.assign(row_doubles, 0.0);
      s.zeros.assign(row_doubles, 0.0);
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
  // FFTW's planner ends the process where its own memory runs out, so the
  // room it needs (at most some 16 bytes a point and 300 KiB, measured; here
  // four times that) is made sure of first, while no other thread obtains
  // any. The plan buffers nothing: its transforms then obtain no memory as
  // they run, where a buffered one would, and could fail, in every batch.
  const std::size_t planner_room = (std::size_t{4} << 20) + std::size_t{64} * static_cast<std::size_t>(setup.fine_size);
  {
    const std::lock_guard<std::mutex> hold(planner_lock);
    if (!address_space_available(planner_room)) return false;
    // Eight interleaved transforms of M points, in place. Any plan gives
    // values within the bound; FFTW_ESTIMATE keeps the start cheap.
    int size = setup.fine_size;
    job.plan = fftw_plan_many_dft(1, &size, nufft_batch_rows, reinterpret_cast<fftw_complex*>(scratch[0].grid.data),
                                  nullptr, nufft_batch_rows, 1, reinterpret_cast<fftw_complex*>(scratch[0].grid.data),
                                  nullptr, nufft_batch_rows, 1, FFTW_BACKWARD, FFTW_ESTIMATE | FFTW_NO_BUFFERING);
    if (job.plan == nullptr) {
      fftw_cleanup();
      return false;
    }
  }
  std::exception_ptr failure;
  try {
    run_on_worker_threads(scratch.size(), [&job, &scratch](std::size_t i) { run_batches(job, scratch[i]); });
  } catch (...) {
    failure = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> hold(planner_lock);
    fftw_destroy_plan(job.plan);
    // The planner's own tables too: no plan is left, and a run's memory is
    // all given back.
    fftw_cleanup();
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}
