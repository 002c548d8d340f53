// The application's document filters: PDF and PostScript rendered by
// Ghostscript to 1-bit raster with its own halftoning, as CUPS' filter chain
// does for the printer models, and PNG read by our own reader.  The pages go
// through the printer driver's raster callbacks.
#ifndef VELDPRINT_APP_GS_FILTER_H
#define VELDPRINT_APP_GS_FILTER_H

#include <pappl/pappl.h>

namespace veldapp {

// Adds the PDF, PostScript and PNG filters to the system.
void add_document_filters(pappl_system_t *system, const char *printer_format);

}  // namespace veldapp

#endif
