// The raster page loop, and the filter for spooled PWG raster documents.
#include "raster_pages.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace veldapp {

bool print_raster_pages(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                        const pappl_pr_driver_data_t &driver, cups_raster_t *raster,
                        const cups_page_header2_t *first, unsigned &pages)
{
    std::vector<unsigned char> line;
    cups_page_header2_t header;
    // `have` means the first header is already in `header` and must not be read again. Later
    // passes read the next header, and the loop ends when none is left or the job is cancelled.
    bool have = first != nullptr;
    if (first)
        header = *first;
    while (!papplJobIsCanceled(job) && (have || cupsRasterReadHeader2(raster, &header))) {
        have = false;
        // `pages` is incremented before rstartpage, so a count starting at 0 numbers the first
        // page 1.
        pages++;
        // The driver callbacks read this page's header from `options`, so it must be set before
        // rstartpage.
        options->header = header;
        if (!driver.rstartpage_cb(job, options, device, pages))
            return false;
        bool ok = true;
        // The line buffer is resized for each page, because pages may differ in width.
        line.assign(header.cupsBytesPerLine, 0);
        for (unsigned y = 0; y < header.cupsHeight && !papplJobIsCanceled(job); y++) {
            // A short read ends the page early, but rendpage still runs below.
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) == 0)
                break;
            if (!driver.rwriteline_cb(job, options, device, y, line.data())) {
                ok = false;
                break;
            }
        }
        // rendpage runs even after a failed line, so the driver can close the page. The page then
        // fails if either step failed.
        ok = driver.rendpage_cb(job, options, device, pages) && ok;
        // One impression is counted per page started, including a page that failed.
        papplJobSetImpressionsCompleted(job, 1);
        if (!ok)
            return false;
    }
    return true;
}

namespace {

// The sides a raster asks for in its page header.
pappl_sides_t raster_sides(const cups_page_header2_t &header)
{
    // Tumble matters only when Duplex is set. The test page's "two-sided-long-edge" header has
    // Duplex set and Tumble clear, so it maps to long edge.
    if (!header.Duplex)
        return PAPPL_SIDES_ONE_SIDED;
    return header.Tumble ? PAPPL_SIDES_TWO_SIDED_SHORT_EDGE : PAPPL_SIDES_TWO_SIDED_LONG_EDGE;
}

// The filter PAPPL calls for a spooled PWG raster document.  The job's
// attributes set its options; a job without `sides` (a test page has no
// attributes at all) prints on the sides the raster asks for.
bool print_spooled_raster(pappl_job_t *job, pappl_device_t *device, void *)
{
    const char *filename = papplJobGetFilename(job);
    int fd = filename ? open(filename, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job's raster document cannot be opened.");
        return false;
    }
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t first;
    if (!raster || !cupsRasterReadHeader2(raster, &first)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job's raster document has no page.");
        if (raster)
            cupsRasterClose(raster);
        // Both the raster and the descriptor are closed on this early return, in the same order as
        // at the end.
        close(fd);
        return false;
    }
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
    bool ok = false;
    if (pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, false)) {
        // The raster's sides apply only when the job has no sides attribute and the driver
        // supports them; otherwise the job's options stand.
        if (!papplJobGetAttribute(job, "sides") && (driver.sides_supported & raster_sides(first)))
            options->sides = raster_sides(first);
        if (driver.rstartjob_cb(job, options, device)) {
            unsigned pages = 0;
            // `first` is passed along so the header already read is printed as page one instead of
            // being skipped.
            ok = print_raster_pages(job, options, device, driver, raster, &first, pages);
            // rendjob runs after a started job even when a page failed.
            ok = driver.rendjob_cb(job, options, device) && ok;
        }
        papplJobDeletePrintOptions(options);
    }
    cupsRasterClose(raster);
    close(fd);
    return ok;
}

}  // namespace

void add_spooled_raster_filter(pappl_system_t *system, const char *printer_format)
{
    // Registers a conversion from image/pwg-raster to the printer's format, with no user data.
    papplSystemAddMIMEFilter(system, "image/pwg-raster", printer_format, print_spooled_raster, nullptr);
}

}  // namespace veldapp
