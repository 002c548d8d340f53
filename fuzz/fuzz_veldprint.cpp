// fuzz_veldprint: the streaming filter keeps nothing between pages.
#include "harness.h"

void fuzz::reset_program()
{
}
