// Every document filter of the application, registered in one place: PDF
// and PostScript (ghostscript_filter), PNG (png_filter) and spooled PWG
// raster (raster_pages).  JPEG and raster a client streams are PAPPL's own.
#ifndef VELDPRINT_APP_DOCUMENT_FILTERS_H
#define VELDPRINT_APP_DOCUMENT_FILTERS_H

#include <pappl/pappl.h>

namespace veldapp {

// Adds the filters to the system, before it runs.
void add_document_filters(pappl_system_t *system, const char *printer_format);

}  // namespace veldapp

#endif
