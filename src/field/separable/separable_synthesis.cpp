#include "field/separable/separable_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "progress/progress_dots.h"
#include "field/modes/argument_range.h"
#include "memory/page_blocks.h"
#include "field/separable/refused_cells.h"
#include "field/separable/separable_error_bound.h"
#include "threads/worker_threads.h"
#include "digits/same_text.h"

namespace {

// Modes per block: the tables of one block stay in L1/L2 and every cell
// still adds its modes in order, block after block. A multiple of the
// sample period, so samples fall on the same modes whatever the block.
constexpr int32_t mode_block = 128;
// Each block makes its own tables, N sines and cosines per cell of its
// sides, so larger blocks share each table entry among more cells. Their
// size is bounded by the memory of their partial sums (16 bytes a cell:
// some 12.6 MB a thread) and by the outer side's table of a mode block,
// which every column tile reads again (16 bytes per outer cell and mode:
// 1.5 MB at most).
constexpr int64_t max_block_cells = 384 * 2048;
constexpr int32_t max_outer_band = 768;
// One table entry (a sine and a cosine, and storing them) costs about as
// much as this many multiply-add pairs of the product (measured with the
// AVX-512 kernel; the AVX2 one is close).
constexpr int64_t table_entry_weight = 57;
// SLEEF states its trigonometric error bounds for |x| <= 1e14.
constexpr double argument_limit = 1e14;

int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }
int32_t round_up(int32_t a, int32_t b) { return ceil_div(a, b) * b; }

// The product runs along two sides: the inner (vector) side is the longer
// one, so a grid of a few columns still fills whole vectors; work
// is shared among threads in blocks along both sides, so the longer side is
// split whatever the shape.
struct block_layout {
  bool columns_inner;
  int32_t n_outer;
  int32_t n_inner;
  int32_t outer_band;
  int32_t inner_band;
  int32_t outer_bands;
  int32_t inner_bands;
};

// Blocks of outer_bands x inner_bands: the count that makes the synthesis
// shortest, each block costing its cells (padded to whole tiles) plus its
// table entries, and the threads taking the blocks in rounds.
block_layout plan_blocks(const separable_problem& p, const separable_kernels& k, int thread_count) {
  block_layout b;
  b.columns_inner = p.ncols >= p.nrows;
  b.n_outer = b.columns_inner ? p.nrows : p.ncols;
  b.n_inner = b.columns_inner ? p.ncols : p.nrows;
  const int32_t outer_tiles = ceil_div(b.n_outer, k.tile_rows);
  const int32_t inner_tiles = ceil_div(b.n_inner, k.tile_cols);
  // A block is at least 4 tiles wide, unless the grid is narrower.
  const int32_t most_inner_bands = std::max(1, inner_tiles / 4);
  const int64_t threads = std::max(1, thread_count);
  // Two blocks or more for each of several threads where the grid has
  // them: a thread held up elsewhere then delays the end by one block at
  // most, which is half its share.
  const int64_t fewest_blocks =
      threads == 1 ? 1 : std::min(2 * threads, static_cast<int64_t>(outer_tiles) * most_inner_bands);
  double best = -1.0;
  for (int32_t ob = 1; ob <= outer_tiles; ++ob) {
    const int32_t outer_band = round_up(ceil_div(b.n_outer, ob), k.tile_rows);
    if (ceil_div(b.n_outer, outer_band) != ob) continue;  // the same bands as fewer of them
    if (outer_band > max_outer_band && ob < outer_tiles) continue;
    for (int32_t ib = 1; ib <= most_inner_bands; ++ib) {
      const int32_t inner_band = round_up(ceil_div(b.n_inner, ib), k.tile_cols);
      if (ceil_div(b.n_inner, inner_band) != ib) continue;
      const bool last_choice = ob == outer_tiles && ib == most_inner_bands;
      if (static_cast<int64_t>(outer_band) * inner_band > max_block_cells && !last_choice) continue;
      const double per_block = static_cast<double>(outer_band) * inner_band +
                               static_cast<double>(table_entry_weight) * (outer_band + inner_band);
      const int64_t blocks = static_cast<int64_t>(ob) * ib;
      if (blocks < fewest_blocks && !last_choice) continue;
      const double time = per_block * static_cast<double>((blocks + threads - 1) / threads);
      if (best < 0.0 || time < best) {
        best = time;
        b.outer_bands = ob;
        b.outer_band = outer_band;
        b.inner_bands = ib;
        b.inner_band = inner_band;
      }
    }
  }
  if (best < 0.0) {  // the smallest blocks, however long
    b.outer_band = k.tile_rows;
    b.outer_bands = outer_tiles;
    b.inner_band = round_up(ceil_div(b.n_inner, most_inner_bands), k.tile_cols);
    b.inner_bands = ceil_div(b.n_inner, b.inner_band);
  }
  return b;
}

struct product_side {
  const double* coord;   // scaled coordinates, 0-based
  const double* coef;    // fl(k sin) or fl(k cos) per mode
  const double* offset;  // the phases, or null
  const double* term;    // the error bound's term Cx or Cy per coordinate
};

struct separable_job {
  const separable_problem* p;
  const separable_kernels* k;
  block_layout layout;
  product_side outer;
  product_side inner;
  separable_error_bound bound;
  std::vector<double> column_terms;  // Cx and Cy of the bound, 0-based
  std::vector<double> row_terms;
  std::atomic<int32_t> next_block{0};
  std::unique_ptr<std::atomic<int32_t>[]> blocks_left;  // per band of grid rows
};

// A block of fresh pages (or, where none can be had, of ordinary zeroed
// memory), returned when its owner goes.
struct page_block_owner {
  double* data = nullptr;
  page_block_owner() = default;
  page_block_owner(page_block_owner&& other) noexcept : data(std::exchange(other.data, nullptr)) {}
  page_block_owner& operator=(page_block_owner&&) = delete;
  ~page_block_owner() {
    if (!release_page_block(data)) std::free(data);
  }
};

// One thread's tables, obtained before any thread starts; O(block x
// (band sides)) doubles, never a whole side times N.
struct block_scratch {
  std::vector<double> outer_coord;
  std::vector<double> inner_coord;
  std::vector<double> outer_term;
  std::vector<double> inner_term;
  // In 2 MB pages (page_blocks.h): every block runs through them, and a
  // fresh 4 KB page costs a fault at its first touch. First, per register
  // tile in the order the tiles are visited, R x W partial sums P and then
  // R x W sums of sampled |P|: one contiguous piece each visit, which the
  // prefetchers follow. Then the factor table of the band's outer side.
  page_block_owner tables;
  double* tile_state = nullptr;
  double* u_table = nullptr;
  std::vector<double> v_tile;
  std::vector<double> outer_lanes;  // a tile row's outer bound term, once per column
  std::vector<double> cell_values;  // a tile row's values
  std::vector<double> nugget_terms;  // a tile row's b (cell_nugget.h)
  std::vector<std::pair<int32_t, int32_t>> refused;  // (row, column)
  refused_cell_lanes refused_lanes;
};

// A band's dots at once, in one write: they are due together, and a dot a
// write would cost a system call per row.
void fill_band_coord(std::vector<double>& out, const double* coord, int32_t first, int32_t count, int32_t padded) {
  // Padding sits at 0: finite arguments, results never read.
  std::fill(out.begin(), out.begin() + padded, 0.0);
  std::copy(coord + first, coord + first + count, out.begin());
}

// The refused cells, by the direct sum: packed several to a vector, each
// with the bits the direct kernel gives it in its own group of lanes (see
// refused_cells.h). In row order, so that neighbouring lanes hold nearby
// cells, whose arguments mostly steer the vector cosine alike. They come in
// lists of at most refused_cell_piece, whose room is made before the work.
void recompute_refused(const separable_job& job, block_scratch& s) {
  if (s.refused.empty()) return;
  const separable_problem& p = *job.p;
  std::sort(s.refused.begin(), s.refused.end());
  const mode_terms modes{p.sin_angle, p.wave_number, p.phase, p.mode_count};
  write_direct_sums_of_cells(*job.k, modes, p.cos_angle, p.x_scaled, p.y_scaled, s.refused.data(), s.refused.size(),
                             p.amplitude, p.nugget, p.grid, s.refused_lanes);
  if (p.counts != nullptr) p.counts->refused += static_cast<int64_t>(s.refused.size());
  s.refused.clear();
}

void compute_block(separable_job& job, block_scratch& s, int32_t ob, int32_t ib) {
  const separable_problem& p = *job.p;
  const separable_kernels& k = *job.k;
  const block_layout& b = job.layout;
  const int32_t o0 = ob * b.outer_band;
  const int32_t i0 = ib * b.inner_band;
  const int32_t o_count = std::min(b.outer_band, b.n_outer - o0);
  const int32_t i_count = std::min(b.inner_band, b.n_inner - i0);
  const int32_t o_pad = round_up(o_count, k.tile_rows);
  const int32_t i_pad = round_up(i_count, k.tile_cols);
  fill_band_coord(s.outer_coord, job.outer.coord, o0, o_count, o_pad);
  fill_band_coord(s.inner_coord, job.inner.coord, i0, i_count, i_pad);
  fill_band_coord(s.outer_term, job.outer.term, o0, o_count, o_pad);
  fill_band_coord(s.inner_term, job.inner.term, i0, i_count, i_pad);
  const std::size_t tile_cells = static_cast<std::size_t>(k.tile_rows) * k.tile_cols;
  const int32_t row_tiles = o_pad / k.tile_rows;

  for (int32_t l0 = 0; l0 < p.mode_count; l0 += mode_block) {
    const int32_t kc = std::min(mode_block, p.mode_count - l0);
    k.factor_table(s.outer_coord.data(), o_pad, job.outer.coef + l0,
                   job.outer.offset != nullptr ? job.outer.offset + l0 : nullptr, kc, k.tile_rows, s.u_table);
    for (int32_t jt = 0; jt < i_pad; jt += k.tile_cols) {
      k.factor_table(s.inner_coord.data() + jt, k.tile_cols, job.inner.coef + l0,
                     job.inner.offset != nullptr ? job.inner.offset + l0 : nullptr, kc, k.tile_cols, s.v_tile.data());
      double* state = s.tile_state + static_cast<std::size_t>(jt / k.tile_cols) * row_tiles * 2 * tile_cells;
      for (int32_t it = 0; it < o_pad; it += k.tile_rows) {
        // Cleared as the block starts, a tile at a time, while in cache.
        if (l0 == 0) std::fill(state, state + 2 * tile_cells, 0.0);
        k.multiply_add_tile(s.u_table + static_cast<std::size_t>(it) * kc * 2, s.v_tile.data(), kc, state,
                            state + tile_cells, k.tile_cols);
        state += 2 * tile_cells;
      }
    }
  }

  s.refused.clear();
  // The power of ten of cm_log is left to the scalar test.
  const bool vector_test = k.certify_cells != nullptr && p.transform.cm_log != 1;
  cell_certification certification{job.bound, p.amplitude, p.transform.stand_dev, p.transform.average,
                                   same_text_decade_scales};
  if (p.nugget.present) {
    certification.keep = p.nugget.keep;
    certification.nugget_terms = s.nugget_terms.data();
  }
  const double* state = s.tile_state;
  for (int32_t jt = 0; jt < i_pad; jt += k.tile_cols) {
    for (int32_t it = 0; it < o_pad; it += k.tile_rows, state += 2 * tile_cells) {
      for (int32_t dr = 0; dr < k.tile_rows && it + dr < o_count; ++dr) {
        // The fast test, a vector of cells at a time; the cells it leaves
        // open go through the scalar test below.
        uint64_t proven = 0;
        if (vector_test) {
          std::fill(s.outer_lanes.begin(), s.outer_lanes.end(), s.outer_term[it + dr]);
          const double* inner = s.inner_term.data() + jt;
          const double* outer = s.outer_lanes.data();
          const std::size_t row_at = static_cast<std::size_t>(dr) * k.tile_cols;
          if (p.nugget.present) {
            // The cells' b, held in the grid; padding lanes take 0.
            for (int32_t dc = 0; dc < k.tile_cols; ++dc) {
              const int32_t oi = it + dr;
              const int32_t ii = jt + dc;
              const int32_t r = b.columns_inner ? o0 + oi + 1 : i0 + ii + 1;
              const int32_t c = b.columns_inner ? i0 + ii + 1 : o0 + oi + 1;
              s.nugget_terms[static_cast<std::size_t>(dc)] = ii < i_count ? p.grid[r][c] : 0.0;
            }
          }
          proven = k.certify_cells(certification, state + row_at, state + tile_cells + row_at,
                                   b.columns_inner ? inner : outer, b.columns_inner ? outer : inner, k.tile_cols,
                                   s.cell_values.data());
        }
        for (int32_t dc = 0; dc < k.tile_cols && jt + dc < i_count; ++dc) {
          const int32_t oi = it + dr;
          const int32_t ii = jt + dc;
          const int32_t r = b.columns_inner ? o0 + oi + 1 : i0 + ii + 1;
          const int32_t c = b.columns_inner ? i0 + ii + 1 : o0 + oi + 1;
          if ((proven >> dc) & 1) {
            p.grid[r][c] = s.cell_values[static_cast<std::size_t>(dc)];
            continue;
          }
          const std::size_t at = static_cast<std::size_t>(dr) * k.tile_cols + dc;
          const double v = state[at] * p.amplitude;
          const double e =
              cell_error_bound(job.bound, job.column_terms[c - 1], job.row_terms[r - 1], state[tile_cells + at], v);
          if (same_final_text_between(p, r, c, v - e, v + e)) {
            p.grid[r][c] = final_value(p, r, c, v);
          } else {
            s.refused.emplace_back(r, c);
            if (s.refused.size() == refused_cell_piece) recompute_refused(job, s);
          }
        }
      }
    }
  }
  if (p.counts != nullptr) p.counts->cells += static_cast<int64_t>(o_count) * i_count;
  recompute_refused(job, s);
}

void run_blocks(separable_job& job, block_scratch& s) {
  const block_layout& b = job.layout;
  const int32_t total = b.outer_bands * b.inner_bands;
  for (int32_t n = job.next_block++; n < total; n = job.next_block++) {
    // Blocks go band of grid rows after band, so rows complete in order.
    const int32_t row_band = b.columns_inner ? n / b.inner_bands : n / b.outer_bands;
    const int32_t ob = b.columns_inner ? row_band : n % b.outer_bands;
    const int32_t ib = b.columns_inner ? n % b.inner_bands : row_band;
    compute_block(job, s, ob, ib);
    if (--job.blocks_left[row_band] == 0) {
      const int32_t band = b.columns_inner ? b.outer_band : b.inner_band;
      const int32_t rows = b.columns_inner ? b.n_outer : b.n_inner;
      print_progress_dots(std::min(band, rows - row_band * band));
    }
  }
}

}  // namespace

bool separable_applies(const separable_problem& p, double scale_x, double scale_y) {
  if (p.ncols < 1 || p.nrows < 1) return false;
  // One row: its factor tables alone would cost a sine and a cosine per
  // term, more than the direct sum's one cosine, with nothing to share.
  if (p.nrows == 1) return false;
  if (!std::isfinite(scale_x) || !std::isfinite(scale_y)) return false;
  if (!std::isfinite(p.transform.average) || !std::isfinite(p.transform.stand_dev)) return false;
  return cosine_arguments_below(argument_limit, p.x_scaled, p.ncols, p.y_scaled, p.nrows, p.sin_angle, p.cos_angle,
                                p.wave_number, p.phase, p.mode_count);
}

bool synthesize_separable(const separable_problem& p, const separable_kernels& kernels, int thread_count) {
  separable_job job;
  job.p = &p;
  job.k = &kernels;
  job.layout = plan_blocks(p, kernels, thread_count);
  const block_layout& b = job.layout;
  job.bound = make_separable_error_bound(p.sin_angle, p.cos_angle, p.wave_number, p.phase, p.mode_count,
                                         p.amplitude, p.bound_scale);
  const int32_t row_bands = b.columns_inner ? b.outer_bands : b.inner_bands;
  const int32_t total_blocks = b.outer_bands * b.inner_bands;
  const int threads = std::clamp(thread_count, 1, total_blocks);

  std::vector<double> sin_coef;
  std::vector<double> cos_coef;
  std::vector<double> column_coord;
  std::vector<double> row_coord;
  std::vector<block_scratch> scratch;
  try {
    sin_coef.resize(static_cast<std::size_t>(p.mode_count));
    cos_coef.resize(static_cast<std::size_t>(p.mode_count));
    // Whole vectors of the kernels' width; the padding's terms are never read.
    const int32_t width = kernels.group_width;
    job.column_terms.assign(static_cast<std::size_t>(round_up(p.ncols, width)), 0.0);
    job.row_terms.assign(static_cast<std::size_t>(round_up(p.nrows, width)), 0.0);
    column_coord.assign(job.column_terms.size(), 0.0);
    row_coord.assign(job.row_terms.size(), 0.0);
    job.blocks_left.reset(new std::atomic<int32_t>[static_cast<std::size_t>(row_bands)]);
    scratch.reserve(static_cast<std::size_t>(threads));
    const std::size_t cells = static_cast<std::size_t>(b.outer_band) * static_cast<std::size_t>(b.inner_band);
    // A thread's tables are some 14 MB: where a large thread count cannot
    // have them all, fewer threads run.
    make_worker_scratch(scratch, threads, [&](block_scratch& s) {
      s.outer_coord.resize(static_cast<std::size_t>(b.outer_band));
      s.inner_coord.resize(static_cast<std::size_t>(b.inner_band));
      s.outer_term.resize(static_cast<std::size_t>(b.outer_band));
      s.inner_term.resize(static_cast<std::size_t>(b.inner_band));
      const std::size_t state_doubles = 2 * cells;
      const std::size_t table_doubles = static_cast<std::size_t>(b.outer_band) * mode_block * 2;
      const std::size_t doubles = state_doubles + table_doubles;
      s.tables.data = static_cast<double*>(obtain_page_block(doubles * sizeof(double)));
      if (s.tables.data == nullptr) s.tables.data = static_cast<double*>(std::calloc(doubles, sizeof(double)));
      if (s.tables.data == nullptr) throw std::bad_alloc();
      s.tile_state = s.tables.data;
      s.u_table = s.tables.data + state_doubles;
      s.v_tile.resize(static_cast<std::size_t>(kernels.tile_cols) * mode_block * 2);
      s.outer_lanes.resize(static_cast<std::size_t>(kernels.tile_cols));
      s.cell_values.resize(static_cast<std::size_t>(kernels.tile_cols));
      if (p.nugget.present) s.nugget_terms.resize(static_cast<std::size_t>(kernels.tile_cols));
      s.refused.reserve(refused_cell_piece);
      make_refused_cell_lanes(s.refused_lanes, kernels.group_width);
    });
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t i = 0; i < row_bands; ++i) job.blocks_left[i] = b.columns_inner ? b.inner_bands : b.outer_bands;
  for (int32_t l = 0; l < p.mode_count; ++l) {
    sin_coef[l] = p.wave_number[l] * p.sin_angle[l];
    cos_coef[l] = p.wave_number[l] * p.cos_angle[l];
  }
  std::copy(p.x_scaled, p.x_scaled + p.ncols, column_coord.begin());
  std::copy(p.y_scaled, p.y_scaled + p.nrows, row_coord.begin());
  // The side terms take a table of N values of their own: where the
  // threads' scratch left no room for it, the direct sum does the work.
  try {
    separable_side_terms(kernels, column_coord.data(), static_cast<int32_t>(column_coord.size()), p.sin_angle,
                         p.wave_number, sin_coef.data(), nullptr, p.mode_count, job.column_terms.data());
    separable_side_terms(kernels, row_coord.data(), static_cast<int32_t>(row_coord.size()), p.cos_angle,
                         p.wave_number, cos_coef.data(), p.phase, p.mode_count, job.row_terms.data());
  } catch (const std::bad_alloc&) {
    return false;
  }
  const product_side columns{p.x_scaled, sin_coef.data(), nullptr, job.column_terms.data()};
  const product_side rows{p.y_scaled, cos_coef.data(), p.phase, job.row_terms.data()};
  job.outer = b.columns_inner ? rows : columns;
  job.inner = b.columns_inner ? columns : rows;

  run_on_worker_threads(scratch.size(), [&job, &scratch](std::size_t i) { run_blocks(job, scratch[i]); });
  return true;
}
