// The one page loop over CUPS raster: the pages of a CUPS or PWG raster
// stream handed to the raster callbacks of the printer's driver data, as
// PAPPL hands its own raster jobs.  Used by the Ghostscript filter (PDF and
// PostScript) and by the filter for spooled PWG raster (the test page).
#ifndef VELDPRINT_APP_RASTER_PAGES_H
#define VELDPRINT_APP_RASTER_PAGES_H

#include <cups/raster.h>
#include <pappl/pappl.h>

namespace veldapp {

// Where the pages of a filter's job go: the job, its device, its print
// options (null when they cannot be made; deleted with this) and the
// printer driver's callbacks, taken from the printer once.
struct RasterJob {
    RasterJob(pappl_job_t *job, pappl_device_t *device);
    ~RasterJob();
    RasterJob(const RasterJob &) = delete;
    RasterJob &operator=(const RasterJob &) = delete;

    pappl_job_t *job;
    pappl_device_t *device;
    pappl_pr_options_t *options;
    pappl_pr_driver_data_t driver;
    unsigned pages = 0;  // pages begun so far
};

// How the pages of a raster stream ended.
enum class PagesOutcome {
    Printed,
    Canceled,
    Failed,          // the driver or the system failed; they say why
    DocumentFailed,  // the raster ended inside a page (logged)
};

// What a filter answers PAPPL: true when printed; a document failure
// marks the job document-format-error.
bool filter_result(pappl_job_t *job, PagesOutcome outcome);

// Prints every page of `raster` through the driver's rstartpage, rwriteline
// and rendpage callbacks, between the caller's rstartjob and rendjob.
// `first`, when given, is the first page's header, already read.  A row
// that cannot be allocated or is refused ends the page and fails; a page
// cut short is still ended, so the printer gets a whole page, and is then
// a cancel or a document failure.
PagesOutcome print_raster_pages(RasterJob &to, cups_raster_t *raster, const cups_page_header2_t *first = nullptr);

// The filter PAPPL calls for a spooled PWG raster document (a test page):
// PAPPL streams the raster a client sends straight to the driver, but
// prints a spooled one only through a filter.
bool print_spooled_raster(pappl_job_t *job, pappl_device_t *device, void *);

}  // namespace veldapp

#endif
