// PNG documents, read by the application itself: PAPPL 1.3.1's own PNG
// reader loops for good on a read error (docs/pappl-faults.md).
#ifndef VELDPRINT_APP_PNG_FILTER_H
#define VELDPRINT_APP_PNG_FILTER_H

#include <pappl/pappl.h>

namespace veldapp {

// The filter PAPPL calls for a PNG job: decodes the image with libpng
// within the system's image limits and prints it with papplJobFilterImage,
// which scales, dithers and makes the copies.  A PNG that cannot be read
// ends the job aborted with document-format-error.
bool print_png(pappl_job_t *job, pappl_device_t *device, void *data);

}  // namespace veldapp

#endif
