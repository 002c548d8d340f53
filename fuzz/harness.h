// What the filter fuzz targets share: a job over raster bytes in memory, run
// through the real page loop, with the fatal exit turned into an exception so
// one process can run job after job.
#ifndef VELDPRINT_FUZZ_HARNESS_H
#define VELDPRINT_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// Thrown by the fuzz build's filter_exit() in place of ending the process.
struct FilterExit {
    int status;
};

// How one job ended and what it wrote.
struct JobOutcome {
    bool completed = false;     // run_job() returned (no fatal exit)
    int status = 0;             // its exit status
    int pages = 0;              // Page at the end
    bool output_failed = false; // the capped output refused a write
    std::vector<uint8_t> out;
};

// Largest page image and largest sum of page images a fuzz input may
// announce; larger inputs are skipped so that each run stays fast.
const size_t MaxPageImage = 256u << 10;
const size_t MaxJobImages = 1u << 20;

// Whether every page the filter would accept stays within the caps above.
bool pages_within_caps(const uint8_t *data, size_t size);

// Runs one whole job over the raster bytes, the settings reset first.
JobOutcome run_filter_job(const uint8_t *data, size_t size);

// Checks a job's output and aborts on a broken promise: output that is not a
// run of complete documents, or a successful job that lost a page.
void check_outcome(const JobOutcome &outcome);

// Supplied by each filter target: forgets what its program keeps between
// pages (veldprintd's held page), so a job that ended fatally leaves nothing.
void reset_program();

}  // namespace fuzz

#endif
