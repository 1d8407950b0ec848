// One run of the program, from the banner to the exit status: read the
// command line, write the grid file's header, initialise the generator, make
// the field, write its rows, release everything.
//
// Exit status 0 after a complete run; 1 after the usage text, for sizes the
// grid matrix cannot hold, for an output that is the console, when an
// output cannot be made, written or closed, and when memory runs out (one
// line on standard output names the file and the reason). Every output is
// replaced only once complete, so a failure leaves the old files. SIGINT,
// SIGTERM and SIGHUP end the run with 128 + the signal (interruptions.h).
#pragma once

int run_randgrid(int argc, char** argv);
