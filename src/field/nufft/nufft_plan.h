// The NUFFT's plan for a grid: the fine grid's size M and offset, the
// modes' positions, window weights and modulations in spreading order, the
// prefix groups, and per column the deconvolution and the bound's alias and
// position terms (nufft_bounds.cpp, B1-B7).
#pragma once

#include <cstdint>
#include <vector>

#include "field/nufft/nufft_synthesis.h"

namespace nufft {

struct nufft_setup {
  int32_t fine_size = 0;  // M
  int32_t offset = 0;     // off
  int32_t groups = 1;             // G: prefix transforms per row, the last the value
  std::vector<int32_t> group_end;  // per group, one past its last mode (mode order = spreading order)
  std::vector<int32_t> order;    // modes of each group by their first fine point
  std::vector<int32_t> start;    // first fine point, in that order
  std::vector<double> weights;   // w per mode, in that order
  std::vector<double> modulation;  // (cos, sin) of off x~_l, in that order
  std::vector<double> deconvolution;  // D^ per column, 0-based
  std::vector<double> column_bound;   // F (eps_alias N (1 + 1e-6) + (c - 1) sum delta + 2.0001 u Ks |X_c| + Cx_c)
  std::vector<double> column_alias;   // the same without 2.0001 u Ks |X_c| + Cx_c
  std::vector<double> step_high;      // omega_l = hi + lo up to step_error |omega_l|, per mode (mode order)
  std::vector<double> step_low;
  double step_error_sum = 0.0;        // sum_l (|omega_l - hi - lo| + 7.02 u^2 |hi|), per column step
  std::vector<int32_t> fine_index;    // (c - 1 - off) mod M per column
  double weight_sum = 0.0;            // s_max
  double fft_factor = 0.0;            // eta
  double modulation_error = 0.0;      // sum_l |angle of m^_l - off omega_l|, beyond its rounding
  double compensation_factor = 0.0;   // 2 n_max u^2 (B4)
};

// The smallest 2^a 3^b 5^c >= n.
int32_t smooth_size(int64_t n);

// The plan for p with G = groups prefix groups; column_terms are the
// columns' argument terms Cx. The window's sums are shared among the threads.
void make_setup(const separable_problem& p, const column_step& step, const std::vector<double>& column_terms,
                int32_t groups, int thread_count, nufft_setup& s);

}  // namespace nufft
