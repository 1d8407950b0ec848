// The near part's functions for the processor family's baseline (SSE2 on
// x86-64; see near_part.h).
#include "conditioning/near_run_body.h"

near_functions near_functions_baseline() {
  return {near_run_detail::run_correlations, near_run_detail::add_near_run, near_run_detail::add_spherical_run,
          near_run_detail::near_products, near_run_detail::spherical_sums, near_run_detail::add_weighted_terms};
}
