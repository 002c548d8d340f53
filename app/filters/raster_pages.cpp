// The raster page loop, and the filter for spooled PWG raster documents.
#include "raster_pages.h"

#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

#include "fd.h"

namespace veldapp {

namespace {

// Ends a page whose rows stopped coming: a cancel, or a raster cut short.
PagesOutcome page_cut_short(RasterJob &to, unsigned rows, unsigned height)
{
    // A cancel is checked first, so a canceled job is not logged as a broken raster; `rows` is the
    // count of rows read before the stop.
    if (papplJobIsCanceled(to.job))
        return PagesOutcome::Canceled;
    papplLogJob(to.job, PAPPL_LOGLEVEL_ERROR, "The raster's page %u ended after %u of %u rows.", to.pages, rows,
                height);
    return PagesOutcome::DocumentFailed;
}

}  // namespace

// `driver()` value-initialises the driver data, so it holds zeros before papplPrinterGetDriverData
// fills it from the printer.
RasterJob::RasterJob(pappl_job_t *j, pappl_device_t *d)
    : job(j), device(d), options(papplJobCreatePrintOptions(j, 0, false)), driver()
{
    papplPrinterGetDriverData(papplJobGetPrinter(j), &driver);
}

RasterJob::~RasterJob()
{
    // Options may be null when they could not be made; RasterJob cannot be copied, so they are
    // deleted once.
    if (options)
        papplJobDeletePrintOptions(options);
}

bool filter_result(pappl_job_t *job, PagesOutcome outcome)
{
    // Only a document failure sets a job reason; Failed and Canceled both answer false and leave
    // the reasons as they are.
    if (outcome == PagesOutcome::DocumentFailed)
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return outcome == PagesOutcome::Printed;
}

PagesOutcome print_raster_pages(RasterJob &to, cups_raster_t *raster, const cups_page_header2_t *first)
{
    std::vector<unsigned char> line;
    cups_page_header2_t header;
    // `have` marks the caller's first header as not yet used, so the first pass prints it instead
    // of reading a header; later passes read until cupsRasterReadHeader2 finds no more pages.
    bool have = first != nullptr;
    if (first)
        header = *first;
    while (!papplJobIsCanceled(to.job) && (have || cupsRasterReadHeader2(raster, &header))) {
        have = false;
        // The count rises before rstartpage, so the page number the callbacks get starts at 1.
        to.pages++;
        // Each page's own header replaces the options' header, so the driver sees that page's size
        // and depth.
        to.options->header = header;
        if (!to.driver.rstartpage_cb(to.job, to.options, to.device, to.pages))
            return PagesOutcome::Failed;
        try {
            line.assign(header.cupsBytesPerLine, 0);
        } catch (const std::bad_alloc &) {
            papplLogJob(to.job, PAPPL_LOGLEVEL_ERROR, "Not enough memory for a row of page %u.", to.pages);
            // rstartpage has succeeded, so the page is ended before the failure is returned.
            to.driver.rendpage_cb(to.job, to.options, to.device, to.pages);
            return PagesOutcome::Failed;
        }
        unsigned y = 0;
        for (; y < header.cupsHeight && !papplJobIsCanceled(to.job); y++) {
            // Zero means the stream ended or could not be read; the break leaves `y` below
            // cupsHeight.
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) == 0)
                break;
            if (!to.driver.rwriteline_cb(to.job, to.options, to.device, y, line.data())) {
                to.driver.rendpage_cb(to.job, to.options, to.device, to.pages);
                return PagesOutcome::Failed;
            }
        }
        // A page cut short is still ended: the printer gets a whole page.
        if (!to.driver.rendpage_cb(to.job, to.options, to.device, to.pages))
            return PagesOutcome::Failed;
        // One impression is counted per ended page, a page cut short included.
        papplJobSetImpressionsCompleted(to.job, 1);
        // For example, a page of 100 rows whose stream stops after 60 is logged as ending after 60
        // of 100 rows.
        if (y < header.cupsHeight)
            return page_cut_short(to, y, header.cupsHeight);
    }
    // This also catches a cancel that came between pages.
    return papplJobIsCanceled(to.job) ? PagesOutcome::Canceled : PagesOutcome::Printed;
}

namespace {

// The sides a raster asks for in its page header.
pappl_sides_t raster_sides(const cups_page_header2_t &header)
{
    if (!header.Duplex)
        return PAPPL_SIDES_ONE_SIDED;
    // Tumble picks the short edge; without it a duplex raster binds on the long edge.
    return header.Tumble ? PAPPL_SIDES_TWO_SIDED_SHORT_EDGE : PAPPL_SIDES_TWO_SIDED_LONG_EDGE;
}

// Prints the opened raster, whose first page header is read, as a job.
bool print_raster_job(pappl_job_t *job, pappl_device_t *device, cups_raster_t *raster, const cups_page_header2_t &first)
{
    RasterJob to(job, device);
    if (!to.options)
        return false;
    // A job without `sides` (a test page has no attributes at all) prints
    // on the sides the raster asks for.
    if (!papplJobGetAttribute(job, "sides") && (to.driver.sides_supported & raster_sides(first)))
        to.options->sides = raster_sides(first);
    // The outcome stays Failed when rstartjob refuses the job.
    PagesOutcome outcome = PagesOutcome::Failed;
    if (to.driver.rstartjob_cb(job, to.options, device)) {
        outcome = print_raster_pages(to, raster, &first);
        // rendjob runs whenever rstartjob succeeded; its failure only downgrades Printed, so a
        // cancel or document failure keeps its own outcome.
        if (!to.driver.rendjob_cb(job, to.options, device) && outcome == PagesOutcome::Printed)
            outcome = PagesOutcome::Failed;
    }
    return filter_result(job, outcome);
}

}  // namespace

bool print_spooled_raster(pappl_job_t *job, pappl_device_t *device, void *)
{
    const char *filename = papplJobGetFilename(job);
    // A missing filename gives -1, so the validity check below fails.
    Fd fd(filename ? open(filename, O_RDONLY | O_CLOEXEC) : -1);
    if (!fd.valid()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job's raster document cannot be opened.");
        return false;
    }
    cups_raster_t *raster = cupsRasterOpen(fd.get(), CUPS_RASTER_READ);
    cups_page_header2_t first;
    bool ok = false;
    // An empty stream or one without a readable first header is logged as having no page and fails
    // without document-format-error.
    if (raster && cupsRasterReadHeader2(raster, &first))
        ok = print_raster_job(job, device, raster, first);
    else
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job's raster document has no page.");
    if (raster)
        cupsRasterClose(raster);
    return ok;
}

}  // namespace veldapp
