// randgrid-variogram: from measured points to the words of a randgrid
// model (see library/variogram_run.h).
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "library/variogram_run.h"

namespace {

// Writes exactly the view's bytes, so the text needs no terminator and gets no newline added.
void write_to(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

constexpr std::string_view usage_text =
    "usage: randgrid-variogram <data> [cutoff=<map units>] [width=<map units>]\n"
    "       [model=exponential,spherical,gaussian,matern] [nugget=0|1]\n"
    "       [kriging=simple|ordinary] [crossvalidation=0|1] [threads=<n>]\n"
    "       [table=<csv>] [cv=<csv>] [png=<path>] [data_field=<name>] [cm_log=0|1]\n"
    "see man randgrid-variogram\n";

}  // namespace

int main(int argc, char** argv) {
  // With no data argument, the usage text goes to standard output and the exit status is 1.
  if (argc < 2) {
    write_to(stdout, usage_text);
    return 1;
  }
  try {
    run_callbacks console;
    // The library writes through these callbacks rather than to the streams itself, so the console
    // route is chosen here.
    console.standard_output = [](std::string_view text) { write_to(stdout, text); };
    console.standard_error = [](std::string_view text) { write_to(stderr, text); };
    // The words after the program name are handed on, and the run's status becomes the exit
    // status.
    return run_variogram_words(std::vector<std::string>(argv + 1, argv + argc), console).status;
  } catch (const std::bad_alloc&) {
    // Running out of memory anywhere in the run gets one line on standard output and status 1.
    write_to(stdout, "memory allocation error\n");
    return 1;
  }
}
