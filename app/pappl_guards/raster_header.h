// The raster header of the page PAPPL is about to print.  PAPPL reads each
// page's header from the client's raster but hands the driver a header made
// from the job's attributes instead; a 300 dpi raster sent without
// printer-resolution would then be printed as 600 dpi, at a quarter of its
// size.  We catch the header as libcups reads it, on the job's own thread.
#ifndef VELDPRINT_APP_PAPPL_GUARDS_RASTER_HEADER_H
#define VELDPRINT_APP_PAPPL_GUARDS_RASTER_HEADER_H

#include <cups/raster.h>

namespace veldapp {

// The last page header libcups read on this thread, or null; taking it
// clears it, so a header is never used for two pages.
const cups_page_header2_t *take_last_raster_header(cups_page_header2_t &copy);

}  // namespace veldapp

#endif
