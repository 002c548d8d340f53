// fuzz_veldprint: raster bytes through the streaming filter's job.
#include "harness.h"

const veld::JobRule fuzz::Rule = veld::JobRule::Streaming;
