// veldprint: the streaming filter.  Every record of a page goes to the
// printer as it is made, one complete document per page, in page order.
#include "frame.h"

int main(int argc, char **argv)
{
    return filter_main(argc, argv, veld::JobRule::Streaming);
}
