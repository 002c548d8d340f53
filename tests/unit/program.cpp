// The unit tests link the shared code as the streaming program does.  They
// never run the page loop; these stand in for the program's page driver.
#include "frame/frame.h"
#include "frame/settings.h"

extern const bool BufferedDuplexDriver = false;

void page_driver(FilterJob &)
{
}

void end_of_job(FilterJob &)
{
}
