// The filter fuzz harness: raster bytes in memory through run_job().
#include "harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <cups/raster.h>

#include "frame/frame.h"
#include "frame/settings.h"
#include "oaktread.h"
#include "output/output.h"

// The fatal exit of the fuzz build: unwinds to run_filter_job(), so the
// page's buffers are released by their owners as in any other error path.
void filter_exit(int status)
{
    throw fuzz::FilterExit{status};
}

namespace fuzz {
namespace {

// The raster bytes and how far libcups has read them.
struct MemoryInput {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
};

// libcups' read callback over the bytes in memory.
ssize_t read_memory(void *ctx, unsigned char *buffer, size_t length)
{
    auto *in = static_cast<MemoryInput *>(ctx);
    size_t n = in->size - in->pos < length ? in->size - in->pos : length;
    if (n)
        memcpy(buffer, in->data + in->pos, n);
    in->pos += n;
    return (ssize_t)n;
}

// Output cap: a printer stream larger than this is refused like a full disk.
const size_t MaxOutput = 16u << 20;

// The printer: a byte vector that refuses writes past MaxOutput.
struct CappedOutput {
    std::vector<uint8_t> bytes;
    bool failed = false;
};

// fopencookie write callback; a refused write is an I/O error for stdio.
ssize_t write_capped(void *ctx, const char *buffer, size_t length)
{
    auto *out = static_cast<CappedOutput *>(ctx);
    if (out->bytes.size() + length > MaxOutput) {
        out->failed = true;
        return -1;
    }
    out->bytes.insert(out->bytes.end(), buffer, buffer + length);
    return (ssize_t)length;
}

// The job settings as the program starts with them, captured once.
struct InitialSettings {
    int resX = ResX, resY = ResY, paperCode = PaperCode, pageWidth = PageWidth, pageHeight = PageHeight;
    float maxPrintWidth = MaxPrintWidth, maxPrintHeight = MaxPrintHeight;
    int copies = Copies, sourceCode = SourceCode, densityLevel = DensityLevel, mediaCode = MediaCode;
    int mirror = Mirror;
    unsigned colorBits = ColorBits;
    int duplex = Duplex, shotFlip = ShotFlip, offsetLeft = ImgOffsetLeft, offsetTop = ImgOffsetTop;
};

// Puts every job setting back to its start value, as a new process has them.
void reset_settings()
{
    static const InitialSettings initial;
    ResX = initial.resX;
    ResY = initial.resY;
    PaperCode = initial.paperCode;
    PageWidth = initial.pageWidth;
    PageHeight = initial.pageHeight;
    MaxPrintWidth = initial.maxPrintWidth;
    MaxPrintHeight = initial.maxPrintHeight;
    Copies = initial.copies;
    SourceCode = initial.sourceCode;
    DensityLevel = initial.densityLevel;
    MediaCode = initial.mediaCode;
    Mirror = initial.mirror;
    ColorBits = initial.colorBits;
    Duplex = initial.duplex;
    ShotFlip = initial.shotFlip;
    ImgOffsetLeft = initial.offsetLeft;
    ImgOffsetTop = initial.offsetTop;
    Page = 0;
    Canceled = 0;
    DebugFile = 0;
}

// Releases what a fatal exit left behind: the page image and held pages.
void release_leftovers()
{
    free(ImageBuffer);
    ImageBuffer = nullptr;
    free_page_memory();
    reset_program();
}

// Standard error as the process started with it: libFuzzer's
// -close_fd_mask=2 closes it to silence the filters' status lines, and a
// broken promise must still be told.
int ReportFd = 2;

// Reports a broken promise and stops, so libFuzzer keeps the input.
[[noreturn]] void broken(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void broken(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vdprintf(ReportFd, fmt, ap);
    va_end(ap);
    abort();
}

}  // namespace

bool pages_within_caps(const uint8_t *data, size_t size)
{
    MemoryInput in{data, size};
    cups_raster_t *ras = cupsRasterOpenIO(read_memory, &in, CUPS_RASTER_READ);
    if (!ras)
        return true;
    cups_page_header2_t header;
    size_t total = 0;
    bool fits = true;
    std::vector<unsigned char> row;
    // The same reads as the filter's page loop, up to the header it refuses.
    while (fits && cupsRasterReadHeader2(ras, &header) && !page_header_problem(header)) {
        size_t image = page_geometry(header).buffSize;
        total += image;
        fits = image <= MaxPageImage && total <= MaxJobImages;
        row.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; fits && y < header.cupsHeight; y++)
            if (!cupsRasterReadPixels(ras, row.data(), header.cupsBytesPerLine))
                break;
    }
    cupsRasterClose(ras);
    return fits;
}

JobOutcome run_filter_job(const uint8_t *data, size_t size)
{
    reset_settings();
    JobOutcome outcome;
    CappedOutput capped;
    cookie_io_functions_t io = {nullptr, write_capped, nullptr, nullptr};
    FILE *out = fopencookie(&capped, "w", io);
    if (!out)
        abort();

    MemoryInput in{data, size};
    FilterJob job;
    job.ras = cupsRasterOpenIO(read_memory, &in, CUPS_RASTER_READ);
    job.out = out;
    try {
        outcome.status = run_job(job);
        outcome.completed = true;
    } catch (const FilterExit &e) {
        outcome.status = e.status;
    }
    if (job.ras)  // a write failure ends the job without closing the raster
        cupsRasterClose(job.ras);
    outcome.pages = Page;
    release_leftovers();
    fclose(out);
    outcome.output_failed = capped.failed;
    outcome.out.swap(capped.bytes);
    return outcome;
}

void check_outcome(const JobOutcome &outcome)
{
    if (outcome.output_failed)
        return;  // the stream ends where the printer stopped taking it
    bool succeeded = outcome.completed && outcome.status == 0;
    if (outcome.completed && succeeded != (outcome.pages > 0))
        broken("exit status %d after %d pages\n", outcome.status, outcome.pages);
    if (outcome.out.empty()) {
        if (succeeded)
            broken("a successful job wrote nothing\n");
        return;
    }
    std::vector<std::string> problems = oakt::check(outcome.out.data(), outcome.out.size(), false);
    if (!problems.empty())
        broken("output is not a run of complete documents: %s\n", problems[0].c_str());
    size_t docs = oakt::parse(outcome.out.data(), outcome.out.size()).docs.size();
    if (succeeded && docs != (size_t)outcome.pages)
        broken("%d pages accepted but %zu documents written\n", outcome.pages, docs);
}

}  // namespace fuzz

// Keeps a descriptor of standard error before libFuzzer closes it.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
    int fd = dup(2);
    if (fd >= 0)
        fuzz::ReportFd = fd;
    return 0;
}

// One fuzz input: a raster stream for one job.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!fuzz::pages_within_caps(data, size))
        return -1;  // kept out of the corpus
    fuzz::check_outcome(fuzz::run_filter_job(data, size));
    return 0;
}
