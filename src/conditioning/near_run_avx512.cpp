// The near part's functions in avx512 lanes (see near_part.h).
#include "conditioning/near_run_vector.h"
#include "field/direct/lanes_avx512.h"

near_functions near_functions_avx512() {
  return {run_correlations_lanes<avx512_lanes>, add_near_run_lanes<avx512_lanes>, add_spherical_run_lanes<avx512_lanes>,
          near_products_lanes<avx512_lanes>, spherical_sums_lanes<avx512_lanes>,
          add_weighted_terms_lanes<avx512_lanes>};
}
