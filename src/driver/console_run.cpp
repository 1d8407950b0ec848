#include "driver/console_run.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/console_texts.h"
#include "progress/progress_dots.h"
#include "driver/interruptions.h"
#include "library/run_words.h"

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int run_randgrid(int argc, char** argv) {
  print(banner_text);
  print("\n");
  std::printf("argc: %d\n", argc);
  try {
    run_callbacks console;
    console.standard_output = print;
    console.standard_error = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
    console.rows_done = print_dots;
    console.rows_starting = [] { set_dots_line_open(true); };
    console.outputs_planned = handle_interruptions;
    return run_words(std::vector<std::string>(argv + 1, argv + argc), console, false).status;
  } catch (const std::bad_alloc&) {
    if (dots_line_is_open()) print("\n");
    print("memory allocation error\n");
    return 1;
  }
}
