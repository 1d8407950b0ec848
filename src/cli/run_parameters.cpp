#include "cli/run_parameters.h"

#include "cli/number_conversion.h"

run_parameters read_run_parameters(char** argv) {
  run_parameters p;
  p.name = argv[1];
  p.ncols = read_integer(argv[2]);
  p.nrows = read_integer(argv[3]);
  double* reals[] = {&p.xll,     &p.yll,       &p.cs,            &p.nodata_value,
                     &p.average, &p.stand_dev, &p.corr_length_x, &p.corr_length_y};
  for (int i = 0; i < 8; ++i) *reals[i] = read_real(argv[4 + i]);
  return p;
}

int32_t clock_seed(int64_t seconds) {
  const auto low = static_cast<uint32_t>(static_cast<uint64_t>(seconds));
  return static_cast<int32_t>(0U - low);
}
