// The unit tests link the shared code as the streaming program does.  They
// never run the page loop; these stand in for the program's page driver.
#include <cstdlib>

#include "frame/frame.h"
#include "frame/settings.h"

extern const bool BufferedDuplexDriver = false;

void page_driver(FilterJob &)
{
}

void end_of_job(FilterJob &)
{
}

// CUPS translates its messages; the tests read the C locale's.
static const int CLocale = setenv("LC_ALL", "C", 1);
