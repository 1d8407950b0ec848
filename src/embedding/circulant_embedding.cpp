#include "embedding/circulant_embedding.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "conditioning/correlation_table.h"
#include "embedding/spectrum_noise.h"
#include "memory/address_space.h"
#include "memory/page_blocks.h"
#include "progress/progress_dots.h"
#include "field/nufft/transform_size.h"
#include "threads/worker_threads.h"

namespace {

// Transforms run over blocks of this many rows or columns: the blocks, and
// so the plans and the alignment of each block's data, are the same for
// any number of threads.
constexpr int64_t block = 16;
// A negative eigenvalue within this share of the largest is rounding.
constexpr double rounding_share = 1e-12;
constexpr int64_t array_budget = int64_t{1} << 31;
// The most cells a side of the torus grows to for the correlation's length
// alone (beyond twice its first size): 32 MB for the array, some tenths of
// a second.
constexpr int64_t longest_padding = 2048;

// The torus in place: M1 rows of P = 2 (M2 / 2 + 1) doubles, the image of
// the covariance before the forward transform, H = M2 / 2 + 1 complex
// values a row after it.
struct torus {
  int64_t m1 = 0;
  int64_t m2 = 0;
  int64_t h = 0;
  int64_t p = 0;
  double* data = nullptr;

  torus() = default;
  torus(const torus&) = delete;
  torus& operator=(const torus&) = delete;
  ~torus() { release(); }

  // False when the memory cannot be had. In 2 MB pages where the system
  // offers them: the first touch of 4 KB pages took a seventh of the time.
  bool make(int64_t rows, int64_t columns) {
    release();
    m1 = rows;
    m2 = columns;
    h = m2 / 2 + 1;
    p = 2 * h;
    const auto bytes = static_cast<std::size_t>((embedding_bytes(m1, m2) + 63) / 64 * 64);
    if (bytes >= page_block_least) data = static_cast<double*>(obtain_page_block(bytes));
    if (data == nullptr) data = static_cast<double*>(std::aligned_alloc(64, bytes));
    return data != nullptr;
  }
  void release() {
    if (!release_page_block(data)) std::free(data);
    data = nullptr;
  }
  double* row(int64_t i) const { return data + i * p; }
  fftw_complex* spectrum_row(int64_t i) const { return reinterpret_cast<fftw_complex*>(data) + i * h; }
};

// The image's value at row i, column j of the torus: the covariance at the
// lag of i rows south and j columns east, each taken the short way round.
// On a middle line of an even side both ways are as short: the mean of the
// two (or four) is taken, so that the image stays exactly even for a turned
// model too and its transform real.
double image_value(const correlation_table& table, const torus& t, int64_t i, int64_t j) {
  const bool middle_row = t.m1 % 2 == 0 && i == t.m1 / 2;
  const bool middle_column = t.m2 % 2 == 0 && j == t.m2 / 2;
  const double south = static_cast<double>(i <= t.m1 / 2 ? i : i - t.m1);
  const double east = static_cast<double>(j <= t.m2 / 2 ? j : j - t.m2);
  // Northward lag -south: the correlation's y grows northward.
  if (!middle_row && !middle_column) return tabled_correlation_at(table, east, -south);
  if (middle_row && middle_column) {
    return ((tabled_correlation_at(table, east, -south) + tabled_correlation_at(table, east, south)) +
            (tabled_correlation_at(table, -east, -south) + tabled_correlation_at(table, -east, south))) *
           0.25;
  }
  if (middle_row) return (tabled_correlation_at(table, east, -south) + tabled_correlation_at(table, east, south)) * 0.5;
  return (tabled_correlation_at(table, east, -south) + tabled_correlation_at(table, -east, -south)) * 0.5;
}

// Fills the image. Rows past the middle are the mirror images of rows
// before it (the covariance is even), taken rather than computed.
void fill_image(const torus& t, const correlation_table& table, int thread_count) {
  const int64_t half = t.m1 / 2;
  share_item_ranges(half + 1, 8, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      double* row = t.row(i);
      for (int64_t j = 0; j < t.m2; ++j) row[j] = image_value(table, t, i, j);
      for (int64_t j = t.m2; j < t.p; ++j) row[j] = 0.0;  // one or two past the image, as M2 is odd or even
    }
  });
  share_item_ranges(t.m1 - half - 1, 8, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t k = begin; k < end; ++k) {
      const int64_t i = half + 1 + k;
      const double* source = t.row(t.m1 - i);
      double* row = t.row(i);
      row[0] = source[0];
      for (int64_t j = 1; j < t.m2; ++j) row[j] = source[t.m2 - j];
      for (int64_t j = t.m2; j < t.p; ++j) row[j] = 0.0;
    }
  });
}

// The plans of the one-dimensional transforms over whole blocks and over
// the last, shorter block of each kind.
class block_plans {
 public:
  block_plans(const torus& t) : t_(t) {
    const int m2 = static_cast<int>(t.m2);
    const int m1 = static_cast<int>(t.m1);
    const int p = static_cast<int>(t.p);
    const int h = static_cast<int>(t.h);
    double* real = t.data;
    fftw_complex* complex = t.spectrum_row(0);
    for (int k = 0; k < 2; ++k) {
      const int64_t row_count = k == 0 ? std::min(block, t.m1) : t.m1 % block;
      const int64_t column_count = k == 0 ? std::min(block, t.h) : t.h % block;
      if (row_count > 0) {
        const int n = static_cast<int>(row_count);
        rows_forward_[k] = fftw_plan_many_dft_r2c(1, &m2, n, real, nullptr, 1, p, complex, nullptr, 1, h, FFTW_ESTIMATE);
        rows_back_[k] = fftw_plan_many_dft_c2r(1, &m2, n, complex, nullptr, 1, h, real, nullptr, 1, p, FFTW_ESTIMATE);
      }
      if (column_count > 0) {
        const int n = static_cast<int>(column_count);
        columns_forward_[k] =
            fftw_plan_many_dft(1, &m1, n, complex, nullptr, h, 1, complex, nullptr, h, 1, FFTW_FORWARD, FFTW_ESTIMATE);
        columns_back_[k] =
            fftw_plan_many_dft(1, &m1, n, complex, nullptr, h, 1, complex, nullptr, h, 1, FFTW_BACKWARD, FFTW_ESTIMATE);
      }
    }
  }
  block_plans(const block_plans&) = delete;
  block_plans& operator=(const block_plans&) = delete;
  ~block_plans() {
    for (fftw_plan* plans : {rows_forward_, rows_back_, columns_forward_, columns_back_}) {
      for (int k = 0; k < 2; ++k) {
        if (plans[k] != nullptr) fftw_destroy_plan(plans[k]);
      }
    }
  }
  bool made() const { return rows_forward_[0] && rows_back_[0] && columns_forward_[0] && columns_back_[0]; }

  // The rows first_row .. row_end - 1 (rounded up to whole blocks), real to
  // complex or back.
  void rows(bool forward, int64_t row_end, int thread_count) const {
    const int64_t blocks = (std::min(row_end, t_.m1) + block - 1) / block;
    share_item_ranges(blocks, 1, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t b = begin; b < end; ++b) {
        const int64_t first = b * block;
        const int k = first + block <= t_.m1 ? 0 : 1;
        if (forward) {
          fftw_execute_dft_r2c(rows_forward_[k], t_.row(first), t_.spectrum_row(first));
        } else {
          fftw_execute_dft_c2r(rows_back_[k], t_.spectrum_row(first), t_.row(first));
        }
        print_progress_dots(0);  // no rows yet, but a stop asked for ends the run here
      }
    });
  }
  void columns(bool forward, int thread_count) const {
    const int64_t blocks = (t_.h + block - 1) / block;
    share_item_ranges(blocks, 1, thread_count, [&](int64_t begin, int64_t end) {
      for (int64_t b = begin; b < end; ++b) {
        const int64_t first = b * block;
        const int k = first + block <= t_.h ? 0 : 1;
        fftw_complex* at = t_.spectrum_row(0) + first;
        fftw_execute_dft(forward ? columns_forward_[k] : columns_back_[k], at, at);
        print_progress_dots(0);
      }
    });
  }

 private:
  const torus& t_;
  fftw_plan rows_forward_[2] = {nullptr, nullptr};
  fftw_plan rows_back_[2] = {nullptr, nullptr};
  fftw_plan columns_forward_[2] = {nullptr, nullptr};
  fftw_plan columns_back_[2] = {nullptr, nullptr};
};

struct eigenvalue_summary {
  double largest = 0.0;
  double least = 0.0;
  double negative_sum = 0.0;  // of |lambda| over the negative ones, each as often as the full spectrum has it
  bool not_a_number = false;
};

// Row by row, then the rows in order: the same sums for any thread count.
eigenvalue_summary summarize_eigenvalues(const torus& t, int thread_count) {
  std::vector<eigenvalue_summary> rows(static_cast<std::size_t>(t.m1));
  share_item_ranges(t.m1, 64, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      eigenvalue_summary s{-INFINITY, INFINITY, 0.0, false};
      const fftw_complex* row = t.spectrum_row(i);
      for (int64_t k = 0; k < t.h; ++k) {
        const double lambda = row[k][0];
        if (std::isnan(lambda)) s.not_a_number = true;
        s.largest = std::max(s.largest, lambda);
        s.least = std::min(s.least, lambda);
        // Columns 1 .. M2 / 2 - 1 stand for their mirror images too.
        const bool own_mirror = k == 0 || (t.m2 % 2 == 0 && k == t.m2 / 2);
        if (lambda < 0.0) s.negative_sum += own_mirror ? -lambda : -2.0 * lambda;
      }
      rows[static_cast<std::size_t>(i)] = s;
    }
  });
  eigenvalue_summary all{-INFINITY, INFINITY, 0.0, false};
  for (const eigenvalue_summary& s : rows) {
    all.largest = std::max(all.largest, s.largest);
    all.least = std::min(all.least, s.least);
    all.negative_sum += s.negative_sum;
    all.not_a_number = all.not_a_number || s.not_a_number;
  }
  return all;
}

// The spectrum in place of the eigenvalues: sd(k1, k2) W, sd = sqrt(max(lambda,
// 0) / (M1 M2)) as standard_deviations gives it for the row and column.
// Columns 0 and M2 / 2 hold frequencies whose mirror images are in the same
// column: there W(M1 - k1) = conj(W(k1)), and W is real where k1 is its own
// mirror, as the inverse real transform uses only that Hermitian part.
template <class standard_deviations>
void make_spectrum(const torus& t, int32_t seed, int thread_count, const standard_deviations& sd_of) {
  constexpr double half_root = 0.7071067811865476;  // W = (a + i b) / sqrt(2): E|W|^2 = 1
  share_item_ranges(t.m1, 16, thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      fftw_complex* row = t.spectrum_row(i);
      for (int64_t k = 0; k < t.h; ++k) {
        const double sd = sd_of(i, k, row);
        const noise_pair w = spectrum_noise(seed, i, k);
        row[k][0] = sd * (w.a * half_root);
        row[k][1] = sd * (w.b * half_root);
      }
    }
  });
  std::vector<int64_t> own_columns = {0};
  if (t.m2 % 2 == 0 && t.m2 / 2 != 0) own_columns.push_back(t.m2 / 2);
  for (const int64_t k : own_columns) {
    for (int64_t i = 1; i < t.m1 - i; ++i) {
      const fftw_complex& from = t.spectrum_row(i)[k];
      fftw_complex& to = t.spectrum_row(t.m1 - i)[k];
      to[0] = from[0];
      to[1] = -from[1];
    }
    std::vector<int64_t> own_rows = {0};
    if (t.m1 % 2 == 0 && t.m1 / 2 != 0) own_rows.push_back(t.m1 / 2);
    for (const int64_t i : own_rows) {
      fftw_complex& v = t.spectrum_row(i)[k];
      v[0] = v[0] / half_root;  // sd a, a ~ N(0, 1)
      v[1] = 0.0;
    }
  }
}

// The standard deviation of a frequency from its eigenvalue.
double eigen_sd(double lambda, double scale) { return std::sqrt(std::max(lambda, 0.0) * scale); }

double eigen_scale(const torus& t) { return 1.0 / (static_cast<double>(t.m1) * static_cast<double>(t.m2)); }

int64_t grown(int64_t m) { return smooth_transform_size((m * 5 + 3) / 4); }

// FFTW ends the process where an allocation of its own fails: its planner
// (some 16 bytes a point) and the buffers a block's transform may take as
// it runs (16 lines of complex values on each thread) are made sure of,
// four times over, before it is called.
bool room_for_transforms(const torus& t, int thread_count) {
  const int64_t line = std::max(t.m1, t.m2);
  const int64_t bytes = (int64_t{4} << 20) + 4 * (16 * line + (thread_count + 1) * block * 16 * line);
  return address_space_available(static_cast<std::size_t>(bytes));
}

}  // namespace

int64_t embedding_bytes(int64_t m1, int64_t m2) { return m1 * (2 * (m2 / 2 + 1)) * 8; }

int64_t first_embedding_size(int64_t n) { return smooth_transform_size(2 * n); }

namespace {

// The torus's eigenvalues, grown until none is negative beyond rounding
// (or as far as it may grow), left in t. False when the array cannot be had.
bool find_eigenvalues(const embedding_request& request, embedding_report& report, torus& t,
                      eigenvalue_summary& eigen) {
  const correlation_table own_table =
      request.table != nullptr ? correlation_table{} : make_correlation_table(request.correlation);
  const correlation_table& table = request.table != nullptr ? *request.table : own_table;
  int64_t m1 = first_embedding_size(request.rows);
  int64_t m2 = first_embedding_size(request.columns);
  // A long correlation needs a torus of some ten lengths (the Gaussian
  // model's; the exponential's some sixteen once its length passes a sixth
  // of the window), however small the window; but a window much smaller
  // than the length would then pay for a torus growing with the length,
  // not with the window: the lengths' growth stops at longest_padding
  // cells a side, and the negative eigenvalues left are set to 0 and told.
  const model_frame& f = request.correlation.frame;
  const double longest = std::max(std::fabs(f.length_x), std::fabs(f.length_y));
  const int64_t length_cap = std::isfinite(longest) && longest < 1e9
                                 ? static_cast<int64_t>(std::min(16.0 * longest, static_cast<double>(longest_padding)))
                                 : 0;
  const int64_t cap1 = std::max(2 * m1, length_cap);
  const int64_t cap2 = std::max(2 * m2, length_cap);
  const int64_t budget = std::min(request.most_bytes, std::max(embedding_bytes(m1, m2), array_budget));
  report = embedding_report{m1, m2, 0.0, true};
  if (embedding_bytes(m1, m2) > request.most_bytes) {
    report.enough_memory = false;
    return false;
  }
  // Where a larger torus cannot be had after all, the last one is made
  // again and its negative eigenvalues set to 0.
  bool last_try = false;
  int64_t last_m1 = 0;
  int64_t last_m2 = 0;
  for (;;) {
    if (!t.make(m1, m2)) {
      if (last_m1 == 0 || last_try) {
        report.enough_memory = false;
        return false;
      }
      m1 = last_m1;
      m2 = last_m2;
      last_try = true;
      continue;
    }
    fill_image(t, table, request.thread_count);
    if (!room_for_transforms(t, request.thread_count)) {
      report = embedding_report{m1, m2, 0.0, false};
      return false;
    }
    {
      const block_plans plans(t);
      if (!plans.made()) throw std::bad_alloc();
      plans.rows(true, t.m1, request.thread_count);
      plans.columns(true, request.thread_count);
    }
    eigen = summarize_eigenvalues(t, request.thread_count);
    if (eigen.not_a_number || eigen.least >= -rounding_share * eigen.largest || last_try) break;
    const int64_t next1 = grown(m1);
    const int64_t next2 = grown(m2);
    if (next1 > cap1 || next2 > cap2 || embedding_bytes(next1, next2) > budget) break;
    last_m1 = m1;
    last_m2 = m2;
    m1 = next1;
    m2 = next2;
  }
  report.size_rows = m1;
  report.size_columns = m2;
  if (!eigen.not_a_number && eigen.least < -rounding_share * eigen.largest) {
    // The variance is the mean eigenvalue; so is each eigenvalue's share.
    report.negative_share = eigen.negative_sum / (static_cast<double>(m1) * static_cast<double>(m2));
  }
  return true;
}

// The spectrum in t made a field: transformed back, its rows handed on.
bool finish_field(const embedding_request& request, embedding_report& report, torus& t,
                  const std::function<void(int64_t, const double*)>& sink) {
  if (!room_for_transforms(t, request.thread_count)) {
    report.enough_memory = false;
    return false;
  }
  {
    const block_plans plans(t);
    if (!plans.made()) throw std::bad_alloc();
    plans.columns(false, request.thread_count);
    plans.rows(false, request.rows, request.thread_count);
  }
  for (int64_t i = 0; i < request.rows; ++i) sink(i, t.row(i));
  return true;
}

void hand_on_not_a_number(const embedding_request& request, const std::function<void(int64_t, const double*)>& sink) {
  std::vector<double> row(static_cast<std::size_t>(request.columns), NAN);
  for (int64_t i = 0; i < request.rows; ++i) sink(i, row.data());
}

}  // namespace

bool embed_field(const embedding_request& request, embedding_report& report,
                 const std::function<void(int64_t, const double*)>& sink) {
  torus t;
  eigenvalue_summary eigen;
  if (!find_eigenvalues(request, report, t, eigen)) return false;
  if (eigen.not_a_number) {
    hand_on_not_a_number(request, sink);
    return true;
  }
  const double scale = eigen_scale(t);
  make_spectrum(t, request.seed, request.thread_count,
                [scale](int64_t, int64_t k, const fftw_complex* row) { return eigen_sd(row[k][0], scale); });
  return finish_field(request, report, t, sink);
}

bool make_embedding_spectrum(const embedding_request& request, embedding_report& report,
                             embedding_spectrum& spectrum) {
  spectrum = embedding_spectrum{};
  torus t;
  eigenvalue_summary eigen;
  if (!find_eigenvalues(request, report, t, eigen)) return false;
  spectrum.rows = t.m1;
  spectrum.columns = t.m2;
  spectrum.report = report;
  spectrum.not_a_number = eigen.not_a_number;
  if (eigen.not_a_number) return true;
  const double scale = eigen_scale(t);
  spectrum.standard_deviations.resize(static_cast<std::size_t>(t.m1 * t.h));
  share_item_ranges(t.m1, 16, request.thread_count, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      const fftw_complex* row = t.spectrum_row(i);
      double* sd = spectrum.standard_deviations.data() + i * t.h;
      for (int64_t k = 0; k < t.h; ++k) sd[k] = eigen_sd(row[k][0], scale);
    }
  });
  return true;
}

bool embed_field(const embedding_request& request, const embedding_spectrum& spectrum, embedding_report& report,
                 const std::function<void(int64_t, const double*)>& sink) {
  report = spectrum.report;
  if (spectrum.not_a_number) {
    hand_on_not_a_number(request, sink);
    return true;
  }
  torus t;
  if (!t.make(spectrum.rows, spectrum.columns)) {
    report.enough_memory = false;
    return false;
  }
  const double* sd = spectrum.standard_deviations.data();
  const int64_t h = t.h;
  make_spectrum(t, request.seed, request.thread_count,
                [sd, h](int64_t i, int64_t k, const fftw_complex*) { return sd[i * h + k]; });
  return finish_field(request, report, t, sink);
}
