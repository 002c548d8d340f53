// PDF and PostScript documents: Ghostscript renders them to 1-bit raster
// with its own halftoning, as CUPS' filter chain does for the printer
// models, and the raster page loop hands its pages to the printer driver's
// raster callbacks.
#ifndef VELDPRINT_APP_GHOSTSCRIPT_FILTER_H
#define VELDPRINT_APP_GHOSTSCRIPT_FILTER_H

#include <pappl/pappl.h>

namespace veldapp {

// The filter PAPPL calls for a PDF or PostScript job.  A document
// Ghostscript cannot render ends the job aborted with document-format-error.
bool print_with_ghostscript(pappl_job_t *job, pappl_device_t *device, void *);

}  // namespace veldapp

#endif
