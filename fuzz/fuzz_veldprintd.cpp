// fuzz_veldprintd: raster bytes through the job of the filter that sends
// two-sided pages in pairs.
#include "harness.h"

const veld::JobRule fuzz::Rule = veld::JobRule::DuplexPairs;
