// The randgrid library as a C++ program links it (find_package(randgrid),
// target randgrid::randgrid): a run of the command line's words, the grid
// file and its copies written, or the final cells kept in memory.
//
//   #include <randgrid/randgrid.h>
//   const run_result r = run_words({"k", "400", "300", "500000", "4100000", "25", "-9999", "-4", "0.8",
//                                   "300", "150", "units=map", "model=exponential", "init_value=7"},
//                                  run_callbacks{}, true);
//   // r.status 0: r.cells holds r.nrows x r.ncols values, the northern row first
//
// Runs in several threads of one process run at once and never see each
// other's progress or text.
#pragma once

#include "library/field_plan.h"
#include "library/run_words.h"
