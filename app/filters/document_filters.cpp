#include "document_filters.h"

#include <initializer_list>

#include "ghostscript_filter.h"
#include "png_filter.h"
#include "raster_pages.h"

namespace veldapp {

// PAPPL lists a format as supported when a filter turns it into raster,
// and runs the filter that turns it into the printer's own format before
// its own filters: ours for PNG replaces PAPPL's.
void add_document_filters(pappl_system_t *system, const char *printer_format)
{
    for (const char *format : {"application/pdf", "application/postscript"}) {
        papplSystemAddMIMEFilter(system, format, "image/pwg-raster", print_with_ghostscript, nullptr);
        papplSystemAddMIMEFilter(system, format, printer_format, print_with_ghostscript, nullptr);
    }
    papplSystemAddMIMEFilter(system, "image/png", printer_format, print_png, nullptr);
    papplSystemAddMIMEFilter(system, "image/pwg-raster", printer_format, print_spooled_raster, nullptr);
}

}  // namespace veldapp
