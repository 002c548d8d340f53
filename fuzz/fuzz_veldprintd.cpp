// fuzz_veldprintd: a job that ended fatally may still hold an odd page.
#include "harness.h"

void forget_held_page();

void fuzz::reset_program()
{
    forget_held_page();
}
