// Filter entry, page loop and row reading.
#include "frame.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include <cups/ppd.h>
#include <cups/raster.h>

#include "messages.h"
#include "trace.h"

// CUPS marks the PPD calls deprecated for applications; a raster filter is
// still handed a PPD and opens it with them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using veld::JobRule;
using veld::Status;

namespace {

// Set by SIGTERM; the loops look at it between rows and pages.
volatile sig_atomic_t Canceled = 0;

void cancel_job(int)
{
    Canceled = 1;
}

// SIGTERM raises the flag.  The handler restarts other calls, so a write to a
// slow printer is never cut short by a cancel.  A file-size limit makes a
// write fail with EFBIG instead of killing the filter.
void install_signal_handlers()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = cancel_job;
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

// Reads what the descriptor has.  SIGTERM is blocked from the look at the
// flag until the wait for data, which unblocks it atomically: a job
// cancelled while the filter waits for data stops waiting, without a window
// in which the signal could slip past.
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
    int fd = 0;
    std::vector<unsigned char> buf = std::vector<unsigned char>(64 * 1024);
    size_t pos = 0, end = 0;
    bool ended = false;  // the data ran out, or could not be read
};

// libcups' read callback: serves rows from the buffer, refilling it as needed.
ssize_t read_raster(void *ctx, unsigned char *buffer, size_t length)
{
    RasterInput *in = static_cast<RasterInput *>(ctx);
    if (in->pos == in->end) {
        bool direct = length >= in->buf.size();
        ssize_t n = wait_and_read(in->fd, direct ? buffer : in->buf.data(), direct ? length : in->buf.size());
        in->ended = n <= 0;
        if (n <= 0 || direct)
            return n;
        in->pos = 0;
        in->end = (size_t)n;
    }
    size_t n = in->end - in->pos < length ? in->end - in->pos : length;
    memcpy(buffer, in->buf.data() + in->pos, n);
    in->pos += n;
    return (ssize_t)n;
}

// Everything one job holds.
struct FilterJob {
    explicit FilterJob(JobRule r) : rule(r) {}
    JobRule rule;
    RasterInput input;
    cups_raster_t *ras = nullptr;
    Trace trace;
    int page = 0;                       // pages accepted
    cups_page_header2_t header{};       // the header just read
    cups_page_header2_t last_header{};  // the last page accepted
};

void close_raster(FilterJob &job)
{
    if (job.ras) {
        cupsRasterClose(job.ras);
        job.ras = nullptr;
    }
    if (job.input.fd != 0) {
        close(job.input.fd);
        job.input.fd = 0;
    }
}

// The message for a step that failed.  Returns the exit status.
int report_failure(const Status &s)
{
    switch (s.kind) {
    case Status::Ok:
        return 0;
    case Status::NoMemory:
    case Status::EncoderFault:
        // "No enough memory." is kept word for word, its grammar too: log
        // watchers and stored reports match this exact line.
        _cupsLangPrintFilter(stderr, "ERROR", "%s", veld::describe(s).c_str());
        return 1;
    case Status::WriteFailed:
        break;
    }
    // The "fflush" and "fwrite(N)" lines, numbers (WriteStep) included, are kept as logs have always shown them.
    if (s.step == veld::FlushStep)
        fprintf(stderr, "fflush: %s\n", strerror(s.error_number ? s.error_number : EIO));
    else if (s.step == veld::SendStep)
        ;  // a whole document: the lines below say it all
    else if (s.written == 0)
        fprintf(stderr, "fwrite(%d): rc == 0!\n", (int)s.step);
    else if (s.written != s.requested)
        fprintf(stderr, "fwrite(%d): rc == %zu of %zu!\n", (int)s.step, s.written, s.requested);
    else
        fprintf(stderr, "fwrite(%d): write error!\n", (int)s.step);
    errno = s.error_number ? s.error_number : EIO;
    _cupsLangPrintError("ERROR", "Unable to write print data");
    if (s.step == veld::SendStep)
        _cupsLangPrintFilter(stderr, "ERROR", "The printer did not take the whole page.");
    return 1;
}

// The blank page that completes a two-sided job is traced like any page,
// with the header of the odd page it completes.
void trace_page_to_complete(FilterJob &job, const veld::JobEncoder &encoder)
{
    if (const veld::PageSettings *odd = encoder.page_to_complete()) {
        job.trace.header(job.last_header, true);
        job.trace.geometry(veld::page_geometry(*odd));
    }
}

// A job that cannot go on: the pages already accepted still go out (a held
// odd page behind its blank page), then the reason.
int end_failed_job(FilterJob &job, veld::JobEncoder &encoder, const Status &failure, const char *message = nullptr)
{
    encoder.abandon_page();
    if (failure.kind != Status::WriteFailed) {
        trace_page_to_complete(job, encoder);
        Status finished = encoder.finish();
        if (!finished.ok() && !(finished.kind == Status::NoMemory && failure.kind == Status::NoMemory))
            report_failure(finished);
    }
    close_raster(job);
    if (message) {
        _cupsLangPrintFilter(stderr, "ERROR", "%s", message);
        return 1;
    }
    return report_failure(failure);
}

// Reads the page's rows with progress lines; rows the raster does not
// deliver (end of data, or cancel) stay white.
Status read_page_rows(FilterJob &job, veld::JobEncoder &encoder)
{
    unsigned height = job.header.cupsHeight;
    for (unsigned y = 0; y < height && !Canceled; y++) {
        if ((y & 127) == 0) {
            unsigned percent = (unsigned)((uint64_t)y * 100u / height);
            _cupsLangPrintFilter(stderr, "INFO", "Printing page %d, %u%% complete.", job.page, percent);
            fprintf(stderr, "ATTR: job-media-progress=%u\n", percent);
        }
        if (cupsRasterReadPixels(job.ras, encoder.next_row(), job.header.cupsBytesPerLine) == 0)
            break;
        Status s = encoder.commit_row();
        if (!s.ok())
            return s;
    }
    return Status();
}

// One header, one page, until the raster ends or the job is cancelled.
int run_pages(FilterJob &job, veld::JobEncoder &encoder)
{
    for (;;) {
        if (!job.ras || !cupsRasterReadHeader2(job.ras, &job.header)) {
            // libcups says the same for the end of the data and for a header
            // it refuses; only the second leaves data behind.
            if (job.page && !Canceled && !job.input.ended)
                _cupsLangPrintFilter(stderr, "WARNING", "The raster data after page %d could not be read.", job.page);
            return 0;
        }
        if (Canceled)
            return 0;
        if (const char *problem = veld::page_header_problem(job.header)) {
            char message[256];
            snprintf(message, sizeof message, "Page %d cannot be printed: %s.", job.page + 1, problem);
            return end_failed_job(job, encoder, Status(), message);
        }
        job.page++;
        job.last_header = job.header;
        fprintf(stderr, "PAGE: %d %d\n", job.page, (int)job.header.NumCopies);
        _cupsLangPrintFilter(stderr, "INFO", "Starting page %d.", job.page);

        veld::PageSettings settings = veld::page_settings_from_header(job.header);
        job.trace.header(job.header, job.rule == JobRule::DuplexPairs);
        Status s = encoder.start_page(settings);
        if (s.ok()) {
            job.trace.geometry(encoder.geometry());
            s = read_page_rows(job, encoder);
        }
        if (s.ok())
            s = encoder.end_page();
        if (!s.ok())
            return end_failed_job(job, encoder, s);
        _cupsLangPrintFilter(stderr, "INFO", "Finished page %d.", job.page);
        s = encoder.deliver_page();
        if (!s.ok())
            return end_failed_job(job, encoder, s);
        if (Canceled)
            return 0;
    }
}

}  // namespace

void reset_cancel_flag()
{
    Canceled = 0;
}

int run_filter_job(int fd, JobRule rule, FILE *out, const veld::Clock &clock)
{
    FilterJob job(rule);
    job.input.fd = fd;
    job.trace = Trace::from_environment();
    job.ras = cupsRasterOpenIO(read_raster, &job.input, CUPS_RASTER_READ);

    veld::FileSink printer(out);
    veld::JobEncoder encoder(rule, printer, clock);
    int status = run_pages(job, encoder);
    if (status != 0)
        return status;

    // A two-sided job that ended on an odd page: its blank page, then it.
    trace_page_to_complete(job, encoder);
    Status s = encoder.finish();
    close_raster(job);
    if (!s.ok())
        return report_failure(s);
    if (encoder.pages() != 0)
        return 0;
    _cupsLangPrintFilter(stderr, "ERROR", "No pages were found.");
    return 1;
}

int filter_main(int argc, char **argv, JobRule rule)
{
    setbuf(stderr, nullptr);
    // The few buffers larger than 1 MiB get a mapping of their own, returned
    // when freed, so the job's memory is what its pages hold and no more.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    if (argc != 6 && argc != 7) {
        // The usage line names "rastertoveldran", not argv[0]: the name it has always had, which logs match.
        _cupsLangPrintFilter(stderr, "ERROR", "%s job-id user title copies options [file]", "rastertoveldran");
        return 1;
    }

    // The handlers go in first: a cancel during the pause after a failed
    // open, or while the raster's first bytes are awaited, must end the job
    // as cancelled, not kill it.
    Canceled = 0;
    install_signal_handlers();

    int fd = 0;
    if (argc == 7) {
        fd = open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            _cupsLangPrintError("ERROR", "Unable to open raster file");
            sleep(1);
            return 1;
        }
    }

    ppd_file_t *ppd = ppdOpenFile(getenv("PPD"));
    if (!ppd) {
        int linenum = 0;
        ppd_status_t status = ppdLastError(&linenum);
        _cupsLangPrintFilter(stderr, "ERROR", "The PPD file could not be opened.");
        fprintf(stderr, "DEBUG: %s on line %d.\n", ppdErrorString(status), linenum);
        if (fd != 0)
            close(fd);
        return 1;
    }
    int status = run_filter_job(fd, rule, stdout);
    ppdClose(ppd);
    return status;
}
