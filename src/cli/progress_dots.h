// The progress shown on standard output: one "." per finished row.
#pragma once

#include <cstdint>

// Prints count dots at once and flushes them; safe from any thread, and
// dots of different calls never interleave with other console text.
void print_progress_dots(int64_t count);
