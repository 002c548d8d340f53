// Filter entry, page loop and row reading.
#include "frame.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include "../encode/encode.h"
#include "../messages.h"
#include "../output/output.h"
#include "debug.h"
#include "settings.h"

// CUPS marks the PPD calls deprecated for applications; a raster filter is
// still handed a PPD and opens it with them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// SIGTERM only raises the flag; the loops look at it between rows and pages.
void CancelJob(int sig)
{
    (void)sig;
    Canceled = 1;
}

// Reads what the descriptor has.  SIGTERM is blocked from the look at the
// flag until the wait for data, which unblocks it atomically: a job
// cancelled while the filter waits for data stops waiting, without a window
// in which the signal could slip past.  (The handler restarts other calls,
// so a write to a slow printer is never cut short by a cancel.)
ssize_t wait_and_read(int fd, unsigned char *buffer, size_t length)
{
    sigset_t term, waiting;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    for (;;) {
        sigprocmask(SIG_BLOCK, &term, &waiting);
        int ready = 1;
        if (!Canceled) {
            struct pollfd pfd = {fd, POLLIN, 0};
            ready = ppoll(&pfd, 1, nullptr, &waiting);
        }
        sigprocmask(SIG_SETMASK, &waiting, nullptr);
        if (Canceled)
            return -1;
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        ssize_t n = read(fd, buffer, length);
        if (n >= 0)
            return n;
        if (errno != EINTR && errno != EAGAIN)
            return -1;
    }
}

// The raster input with a read-ahead buffer: libcups asks for an
// uncompressed raster one row at a time, and a system call per row would
// cost more than encoding a white page.
struct RasterInput {
    int *fd = nullptr;
    unsigned char buf[64 * 1024];
    size_t pos = 0, end = 0;
    bool ended = false;  // the data ran out, or could not be read
};
RasterInput Input;

// libcups' read callback: serves rows from the buffer, refilling it as needed.
ssize_t read_raster(void *ctx, unsigned char *buffer, size_t length)
{
    RasterInput *in = static_cast<RasterInput *>(ctx);
    if (in->pos == in->end) {
        ssize_t n = length >= sizeof in->buf ? wait_and_read(*in->fd, buffer, length)
                                             : wait_and_read(*in->fd, in->buf, sizeof in->buf);
        in->ended = n <= 0;
        if (n <= 0 || length >= sizeof in->buf)
            return n;
        in->pos = 0;
        in->end = (size_t)n;
    }
    size_t n = in->end - in->pos < length ? in->end - in->pos : length;
    memcpy(buffer, in->buf + in->pos, n);
    in->pos += n;
    return (ssize_t)n;
}

// Closes each of the job's handles once.
void close_job(FilterJob &job)
{
    if (job.ppd) {
        ppdClose(job.ppd);
        job.ppd = nullptr;
    }
    if (job.ras) {
        cupsRasterClose(job.ras);
        job.ras = nullptr;
    }
    if (job.fd != 0) {
        close(job.fd);
        job.fd = 0;
    }
}

// The page loop: one header, one page, until the raster ends or the job is
// cancelled.  A header that cannot be printed safely ends the job.
void run_pages(FilterJob &job)
{
    Page = 0;
    for (;;) {
        if (!job.ras || !cupsRasterReadHeader2(job.ras, &job.header)) {
            // libcups says the same for the end of the data and for a header
            // it refuses; only the second leaves data behind.
            if (Page && !Canceled && Input.fd && !Input.ended)
                _cupsLangPrintFilter(stderr, "WARNING", "The raster data after page %d could not be read.", Page);
            break;
        }
        if (Canceled)
            break;
        if (const char *problem = page_header_problem(job.header)) {
            char message[256];
            snprintf(message, sizeof message, "Page %d cannot be printed: %s.", Page + 1, problem);
            fail_job(job, message);
        }
        Page++;
        fprintf(stderr, "PAGE: %d %d\n", Page, (int)job.header.NumCopies);
        _cupsLangPrintFilter(stderr, "INFO", "Starting page %d.", Page);
        page_driver(job);
        if (Canceled)
            break;
    }
}

}  // namespace

PageGeometry page_geometry(const cups_page_header2_t &header)
{
    PageGeometry g;
    g.rawW = (int)((header.cupsWidth + 31) & ~31u);
    g.rawBpl = (g.rawW + 7) / 8;
    g.height = (int)header.cupsHeight;
    g.buffSize = (size_t)g.rawBpl * (size_t)g.height;
    return g;
}

// Checks every header field the page's arithmetic depends on, before any
// buffer is sized from it.
const char *page_header_problem(const cups_page_header2_t &h)
{
    if (h.cupsBitsPerPixel != 1)
        return "the raster has more or less than 1 bit per pixel";
    if (h.cupsWidth == 0)
        return "the page width is 0";
    if (h.cupsWidth > (unsigned)INT_MAX - 31)
        return "the page width is too large";
    if (h.cupsHeight > (unsigned)INT_MAX)
        return "the page height is too large";
    if (h.cupsBytesPerLine != (h.cupsWidth + 7) / 8)
        return "the bytes per line do not match the page width";
    if (h.HWResolution[0] == 0 || h.HWResolution[1] == 0)
        return "the resolution is 0";
    if (h.HWResolution[0] > MaxResolution || h.HWResolution[1] > MaxResolution)
        return "the resolution is out of range";
    uint64_t rawBpl = ((uint64_t)h.cupsWidth + 31) / 32 * 4;
    if (rawBpl * h.cupsHeight > (uint64_t)INT_MAX - 2048)
        return "the page image is too large";
    PageGeometry g = page_geometry(h);
    ClipPlan plan = plan_clip((int)h.HWResolution[0], (int)h.HWResolution[1], g.rawW, g.height);
    if (plan.clipped && plan.w <= 0)
        return "the resolution leaves no printable width";
    return nullptr;
}

void read_page_rows(FilterJob &job, unsigned char *image, const PageGeometry &geometry)
{
    unsigned height = job.header.cupsHeight;
    unsigned y = 0;
    size_t index = 0;
    while (y < height && !Canceled) {
        if ((y & 127) == 0) {
            unsigned percent = (y * 100u) / height;
            _cupsLangPrintFilter(stderr, "INFO", "Printing page %d, %u%% complete.", Page, percent);
            fprintf(stderr, "ATTR: job-media-progress=%u\n", percent);
        }
        unsigned n = cupsRasterReadPixels(job.ras, image + index, job.header.cupsBytesPerLine);
        index += (size_t)geometry.rawBpl;
        if (n == 0)
            break;
        y++;
    }
}

void report_page_finished()
{
    _cupsLangPrintFilter(stderr, "INFO", "Finished page %d.", Page);
}

void fail_job(FilterJob &job, const char *message)
{
    close_job(job);
    _cupsLangPrintFilter(stderr, "ERROR", "%s", message);
    filter_exit(1);
}

void no_memory_exit(FilterJob &job)
{
    fail_job(job, "No enough memory.");
}

int filter_main(int argc, char **argv)
{
    setbuf(stderr, nullptr);
    // Page images and documents are megabytes each and live for one page:
    // give each its own mapping, returned when freed and grown in place, so
    // the job's memory is what its pages hold and no more.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    if (argc != 6 && argc != 7) {
        _cupsLangPrintFilter(stderr, "ERROR", "%s job-id user title copies options [file]", "rastertoveldran");
        return 1;
    }

    FilterJob job;
    if (argc == 7) {
        job.fd = open(argv[6], O_RDONLY);
        if (job.fd < 0) {
            _cupsLangPrintError("ERROR", "Unable to open raster file");
            sleep(1);
            return 1;
        }
    }

    // The handler goes in before the raster is opened: opening reads the
    // stream's first bytes, and a job cancelled while the filter waits for
    // them must end as cancelled, not be killed.
    Canceled = 0;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = CancelJob;
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);

    Input.fd = &job.fd;
    job.ras = cupsRasterOpenIO(read_raster, &Input, CUPS_RASTER_READ);

    debug_from_environment();

    job.ppd = ppdOpenFile(getenv("PPD"));
    if (!job.ppd) {
        int linenum = 0;
        ppd_status_t status = ppdLastError(&linenum);
        _cupsLangPrintFilter(stderr, "ERROR", "The PPD file could not be opened.");
        fprintf(stderr, "DEBUG: %s on line %d.\n", ppdErrorString(status), linenum);
        close_job(job);
        return 1;
    }

    return run_job(job);
}

int run_job(FilterJob &job)
{
    Setup();
    run_pages(job);
    end_of_job(job);
    Shutdown();
    free_page_memory();
    close_job(job);
    if (Page != 0)
        return 0;
    _cupsLangPrintFilter(stderr, "ERROR", "No pages were found.");
    return 1;
}
