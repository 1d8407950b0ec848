// A plan of fields: the words made once into everything a field's seed does
// not change (the words checked, the data read and their kriging system
// factored with its far kernel, the embedding's spectrum), then drawn from
// with a seed as often as wanted. A plan is only read by its draws: one
// plan may be drawn from in several threads at once, and two plans live in
// one process side by side.
//
//   run_result made;
//   const std::shared_ptr<const field_plan> plan = make_field_plan(
//       {"k", "400", "300", "500000", "4100000", "25", "-9999", "-4", "0.8", "300", "150",
//        "units=map", "model=exponential"}, run_callbacks{}, made);
//   // plan null: made.status 1, made.message says why, as the program would
//   const run_result r = draw_field(*plan, 7, run_callbacks{});
//   // r.cells: the cells run_words gives for the same words with init_value=7
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run_words.h"  // beside this header, here and where it is installed

struct field_plan;

// The plan of the words of a run that keeps its cells (the grid file's name
// is only a word; an init_value word is taken and not used). Null when the
// words cannot be run: result then holds the failure as run_words reports
// it. The plan's warnings go to callbacks as it is made.
std::shared_ptr<const field_plan> make_field_plan(const std::vector<std::string>& words,
                                                  const run_callbacks& callbacks, run_result& result);

// The field of the plan with init_value=<init_value> (-2^31 .. 2^31), its
// cells in the result, bit for bit those of run_words with that word. The
// seed is the word's -|n|: 2^31 draws the field of init_value=-2147483648
// (the word itself stops at 2147483647), as an ensemble counts up to it.
run_result draw_field(const field_plan& plan, int64_t init_value, const run_callbacks& callbacks);
