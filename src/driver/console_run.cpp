#include "driver/console_run.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/console_texts.h"
#include "cli/optional_words.h"
#include "progress/progress_dots.h"
#include "driver/interruptions.h"
#include "library/run_words.h"

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The usage text names init_value and cm_log= alone; a newcomer learns on
// standard error, which the usage's established bytes leave free, where the
// rest are told and what they are called.
std::string more_words_hint() {
  std::string line = "more optional words (see man randgrid):";
  for (const optional_keyword& keyword : optional_keywords()) {
    if (keyword.place == keyword_place::word_start) line.append(" ").append(keyword.text);
  }
  return line + "\n";
}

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
    const int status = run_words(std::vector<std::string>(argv + 1, argv + argc), console, false).status;
    if (argc < 12) {
      std::fflush(stdout);
      const std::string hint = more_words_hint();
      std::fwrite(hint.data(), 1, hint.size(), stderr);
    }
    return status;
  } catch (const std::bad_alloc&) {
    if (dots_line_is_open()) print("\n");
    print("memory allocation error\n");
    return 1;
  }
}
