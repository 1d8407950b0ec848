// The console program's face of a run (library/run_words.h): the banner,
// the argument count, the run's text on standard output and standard
// error, progress dots, and its signal handling (interruptions.h).
//
// Exit status 0 after a complete run; 1 after the usage text, for sizes the
// grid matrix cannot hold, for an output that is the console, when an
// output cannot be made, written or closed, and when memory runs out (one
// line on standard output names the file and the reason). Every output is
// replaced only once complete, so a failure leaves the old files. SIGINT,
// SIGTERM and SIGHUP end the run with 128 + the signal (interruptions.h).
#pragma once

int run_randgrid(int argc, char** argv);
