// The CUPS filter frame both programs share: arguments, the raster input
// and the PPD, the cancel flag, the page loop with its status lines, the
// debug trace, and the message and exit status for every way a job ends.
// The pages themselves are made by the job encoder of the core.
#ifndef VELDPRINT_FRAME_H
#define VELDPRINT_FRAME_H

#include <cstdio>

#include "job_encoder.h"

// The whole filter: returns the exit status.  `rule` says how the printer
// takes two-sided pages.
int filter_main(int argc, char **argv, veld::JobRule rule);

// A job on an open raster descriptor (0 for standard input) with the PPD
// already checked, output to `out`: the page loop and the end of the job.
// Closes `fd` unless it is 0.  Returns the exit status.
int run_filter_job(int fd, veld::JobRule rule, FILE *out, const veld::Clock &clock = veld::system_clock);

// The cancel flag's handler is process-wide; a process that runs several
// jobs one after the other clears the flag before each.
void reset_cancel_flag();

#endif
