/*
 * Each setting is applied through its own static once_flag, so callers that arrive together wait
 * for the single first call to finish.
 */
#include "threads/library_set_up.h"

#include <mutex>

#include <Eigen/Core>
#include <fftw3.h>

void allow_fftw_planning_on_threads() {
  static std::once_flag made;
  std::call_once(made, [] { fftw_make_planner_thread_safe(); });
}

void fix_eigen_blocking() {
  static std::once_flag made;
  std::call_once(made, [] { Eigen::setCpuCacheSizes(32 * 1024, 512 * 1024, 8 * 1024 * 1024); });
}
