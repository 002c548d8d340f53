// "Print Test Page" on a printer's web page: PAPPL asks the driver's
// test-page callback for a file and prints it as a job.
#ifndef VELDPRINT_APP_PRINTED_TEST_PAGE_JOB_H
#define VELDPRINT_APP_PRINTED_TEST_PAGE_JOB_H

#include <pappl/pappl.h>

#include "printed_test_page_drawing.h"

namespace veldapp {

// The test page's settings: the printer's defaults.
TestPageSpec test_page_spec(pappl_printer_t *printer);

// The driver's test-page callback: draws the test print at the printer's
// defaults into a PWG raster file in the spool folder, which PAPPL prints
// through the spooled raster filter and removes with the job; null when
// it cannot be made (logged).
const char *oakt_testpage_cb(pappl_printer_t *printer, char *buffer, size_t bufsize);

}  // namespace veldapp

#endif
