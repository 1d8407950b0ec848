// The near part's functions in avx2 lanes (see near_part.h).
#include "conditioning/near_run_vector.h"
#include "field/direct/lanes_avx2.h"

near_functions near_functions_avx2() {
  return {run_correlations_lanes<avx2_lanes>, add_near_run_lanes<avx2_lanes>, add_spherical_run_lanes<avx2_lanes>,
          near_products_lanes<avx2_lanes>, spherical_sums_lanes<avx2_lanes>,
          add_weighted_terms_lanes<avx2_lanes>};
}
