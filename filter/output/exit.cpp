// The process exit of the fatal paths, kept in a file of its own so that a
// test or fuzz build can link a replacement instead.
#include "output.h"

#include <cstdlib>

// An ordinary exit: buffered output is flushed, nothing is withdrawn.
void filter_exit(int status)
{
    exit(status);
}
