// What the two filter fuzz targets share: the input bytes as a raster
// through the filter's job (run_filter_job) on a memory file, the stream it
// writes read back and checked.
#ifndef VELDPRINT_FUZZ_HARNESS_H
#define VELDPRINT_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>

#include "job_encoder.h"

namespace fuzz {

// The rule of the program a target fuzzes; each target defines it.
extern const veld::JobRule Rule;

// Largest page image (as encoded, after clipping) and largest sum of page
// images a fuzz input may announce; larger inputs are skipped so that each
// run stays fast.  The filters themselves are not limited.
const size_t MaxPageImage = 256u << 10;
const size_t MaxJobImages = 1u << 20;

// Runs one fuzz input; -1 for an input skipped by the caps.
int run_input(const uint8_t *data, size_t size);

}  // namespace fuzz

#endif
