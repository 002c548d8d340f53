// Raster pages into the printer's driver: the pages of a CUPS or PWG raster
// stream handed to the raster callbacks of the printer's driver data, as
// PAPPL hands its own raster jobs.  Used by the document filters.
#ifndef VELDPRINT_APP_RASTER_PAGES_H
#define VELDPRINT_APP_RASTER_PAGES_H

#include <cups/raster.h>
#include <pappl/pappl.h>

namespace veldapp {

// Prints every page of `raster` through the driver's rstartpage, rwriteline
// and rendpage callbacks, between the caller's rstartjob and rendjob.
// `first`, when given, is the first page's header, already read.  Counts
// the pages in `pages`; false when the driver refused a page.
bool print_raster_pages(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                        const pappl_pr_driver_data_t &driver, cups_raster_t *raster,
                        const cups_page_header2_t *first, unsigned &pages);

// Adds the filter for a PWG raster document spooled as a file (a test
// page): PAPPL streams the raster a client sends straight to the driver,
// but prints a spooled one only through a filter.
void add_spooled_raster_filter(pappl_system_t *system, const char *printer_format);

}  // namespace veldapp

#endif
