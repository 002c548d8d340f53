// veldprintd: the buffered duplex filter.  Each page's document is built in
// memory; one-sided pages go out at once, two-sided pages in pairs, even
// page first, and a two-sided job ending on an odd page gets a blank page
// before it.
#include "frame.h"

int main(int argc, char **argv)
{
    return filter_main(argc, argv, veld::JobRule::DuplexPairs);
}
