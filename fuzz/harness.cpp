// The filter fuzz harness: the input bytes are the raster of one job, read
// by the filter's own page loop from a memory file; the printer is a memory
// stream.  Nothing global is saved or restored between runs: the job keeps
// its state in its own objects, and the cancel flag is cleared before each.
#include "harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <cups/raster.h>

#include "frame.h"
#include "oaktread.h"
#include "page_settings.h"

namespace fuzz {
namespace {

// Standard error as the process started with it: libFuzzer's
// -close_fd_mask=2 closes it to silence the filter's status lines, and a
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

// Every document in the stream is at this instant.
time_t fixed_clock()
{
    return 1767613425;
}

// The raster bytes in memory, for the reading ahead of the job.
struct MemoryInput {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
};

ssize_t read_memory(void *ctx, unsigned char *buffer, size_t length)
{
    auto *in = static_cast<MemoryInput *>(ctx);
    size_t n = in->size - in->pos < length ? in->size - in->pos : length;
    if (n)
        memcpy(buffer, in->data + in->pos, n);
    in->pos += n;
    return (ssize_t)n;
}

// What the job will accept, read ahead with libcups as the page loop reads
// it: the pages up to the first header it refuses, and whether they stay
// within the caps.
struct Plan {
    int pages = 0;
    int documents = 0;  // pages, and a blank page completing a two-sided job
    bool refused = false;
    bool within_caps = true;
};

Plan plan_job(const uint8_t *data, size_t size)
{
    Plan plan;
    MemoryInput in{data, size};
    cups_raster_t *ras = cupsRasterOpenIO(read_memory, &in, CUPS_RASTER_READ);
    if (!ras)
        return plan;
    cups_page_header2_t header;
    size_t total = 0;
    bool held = false;  // an odd two-sided page waits for its pair
    std::vector<unsigned char> row;
    while (plan.within_caps && cupsRasterReadHeader2(ras, &header)) {
        if (veld::page_header_problem(header)) {
            plan.refused = true;
            break;
        }
        veld::PageSettings settings = veld::page_settings_from_header(header);
        veld::PageGeometry g = veld::page_geometry(settings);
        size_t image = (size_t)g.kept_bytes_per_row * (size_t)g.kept_height;
        total += image;
        plan.within_caps = image <= MaxPageImage && total <= MaxJobImages;
        plan.pages++;
        // An odd two-sided page is held; an even one goes with it, and a
        // one-sided page sends a held page before itself.
        held = settings.duplex && plan.pages % 2 == 1;
        row.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; plan.within_caps && y < header.cupsHeight; y++)
            if (!cupsRasterReadPixels(ras, row.data(), header.cupsBytesPerLine))
                break;
    }
    cupsRasterClose(ras);
    plan.documents = plan.pages + (Rule == veld::JobRule::DuplexPairs && held ? 1 : 0);
    return plan;
}

// A memory file holding the raster, positioned at its start.
int memory_file(const uint8_t *data, size_t size)
{
    int fd = memfd_create("raster", MFD_CLOEXEC);
    if (fd < 0)
        broken("memfd_create failed\n");
    for (size_t at = 0; at < size;) {
        ssize_t n = write(fd, data + at, size - at);
        if (n <= 0)
            broken("writing the memory file failed\n");
        at += (size_t)n;
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The promises of the filters, checked on what one job wrote.
void check_job(const Plan &plan, int status, const std::vector<uint8_t> &out)
{
    // An empty stream is a run of no documents; the reader wants one.
    oakt::Printout printout;
    if (!out.empty())
        printout = oakt::read_printout(out.data(), out.size());
    if (!printout.problems.empty())
        broken("the stream is not a run of complete, consistent documents: %s\n", printout.problems[0].c_str());
    for (const oakt::Document &doc : printout.stream.docs)
        if (!doc.has_page)
            broken("a document at %zu without a page\n", doc.offset);
    size_t docs = printout.stream.docs.size();
    if (status == 0 && (plan.refused || plan.pages == 0))
        broken("status 0 after a refused page or without pages (%d pages)\n", plan.pages);
    if (status != 0 && !plan.refused && plan.pages > 0)
        broken("status %d for a job of %d good pages\n", status, plan.pages);
    // Every page accepted goes out, even when a later page is refused.
    if (docs != (size_t)plan.documents)
        broken("%d pages accepted (%d documents due) but %zu documents written\n", plan.pages, plan.documents,
               docs);
}

}  // namespace

int run_input(const uint8_t *data, size_t size)
{
    Plan plan = plan_job(data, size);
    if (!plan.within_caps)
        return -1;  // kept out of the corpus

    char *buffer = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&buffer, &length);
    if (!out)
        broken("open_memstream failed\n");
    reset_cancel_flag();
    // A descriptor other than 0: the job closes it.
    int status = run_filter_job(memory_file(data, size), Rule, out, fixed_clock);
    fclose(out);
    std::vector<uint8_t> stream(buffer, buffer + length);
    free(buffer);
    check_job(plan, status, stream);
    return 0;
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
    return fuzz::run_input(data, size);
}
