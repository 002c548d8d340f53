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

// One page the job will accept: its settings and the image the printer
// must print, built from the rows libcups delivers.
struct PlannedPage {
    veld::PageSettings settings;
    std::vector<uint8_t> image;
};

// What the job will accept, read ahead with libcups as the page loop reads
// it: the pages up to the first header it refuses, the order their
// documents must come in, and whether they stay within the caps.
struct Plan {
    std::vector<PlannedPage> pages;
    std::vector<int> order;  // page indexes; -1 - k for the blank page completing page k
    bool refused = false;
    bool within_caps = true;
};

// A row as the printer prints it: the raster's bytes taken whole, white to
// the kept width, mirrored over it when asked.
void put_row(const veld::PageSettings &s, const veld::PageGeometry &g, const std::vector<unsigned char> &row,
             uint8_t *to)
{
    size_t bits = (size_t)s.bytes_per_line * 8;
    for (size_t x = 0; x < bits && x < (size_t)g.kept_width; x++) {
        if (!(row[x / 8] & (0x80 >> (x % 8))))
            continue;
        size_t at = s.mirror ? (size_t)g.kept_width - 1 - x : x;
        to[at / 8] |= (uint8_t)(0x80 >> (at % 8));
    }
}

// The order of the documents under the job's rule.
void plan_order(Plan &plan)
{
    int held = -1;
    for (int k = 0; k < (int)plan.pages.size(); k++) {
        bool duplex = plan.pages[(size_t)k].settings.duplex;
        if (Rule == veld::JobRule::Streaming) {
            plan.order.push_back(k);
        } else if (!duplex) {
            // A one-sided page sends a held odd page before itself.
            if (held >= 0)
                plan.order.push_back(held);
            held = -1;
            plan.order.push_back(k);
        } else if (k % 2 == 0) {
            held = k;  // page k + 1 is odd
        } else {
            plan.order.push_back(k);
            if (held >= 0)
                plan.order.push_back(held);
            held = -1;
        }
    }
    if (held >= 0) {
        plan.order.push_back(-1 - held);
        plan.order.push_back(held);
    }
}

Plan plan_job(const uint8_t *data, size_t size)
{
    Plan plan;
    MemoryInput in{data, size};
    cups_raster_t *ras = cupsRasterOpenIO(read_memory, &in, CUPS_RASTER_READ);
    if (!ras)
        return plan;
    cups_page_header2_t header;
    size_t total = 0;
    std::vector<unsigned char> row;
    while (plan.within_caps && cupsRasterReadHeader2(ras, &header)) {
        if (veld::page_header_problem(header)) {
            plan.refused = true;
            break;
        }
        PlannedPage page;
        page.settings = veld::page_settings_from_header(header);
        veld::PageGeometry g = veld::page_geometry(page.settings);
        size_t image = (size_t)g.kept_bytes_per_row * (size_t)g.kept_height;
        total += image;
        plan.within_caps = image <= MaxPageImage && total <= MaxJobImages;
        if (!plan.within_caps)
            break;
        page.image.assign(image, 0);
        row.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; y++) {
            if (!cupsRasterReadPixels(ras, row.data(), header.cupsBytesPerLine))
                break;
            if (y < (unsigned)g.kept_height)
                put_row(page.settings, g, row, page.image.data() + (size_t)y * (size_t)g.kept_bytes_per_row);
        }
        plan.pages.push_back(std::move(page));
    }
    cupsRasterClose(ras);
    plan_order(plan);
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
    size_t docs = printout.stream.docs.size();
    int pages = (int)plan.pages.size();
    if (status == 0 && (plan.refused || pages == 0))
        broken("status 0 after a refused page or without pages (%d pages)\n", pages);
    if (status != 0 && !plan.refused && pages > 0)
        broken("status %d for a job of %d good pages\n", status, pages);
    // Every page accepted goes out, even when a later page is refused, in
    // the order of the rule, each as the raster's rows make it.
    if (docs != plan.order.size())
        broken("%d pages accepted (%zu documents due) but %zu documents written\n", pages, plan.order.size(), docs);
    for (size_t i = 0; i < docs; i++) {
        int k = plan.order[i] < 0 ? -1 - plan.order[i] : plan.order[i];
        const PlannedPage &page = plan.pages[(size_t)k];
        const oakt::Document &doc = printout.stream.docs[i];
        if (!doc.has_page || doc.copies != (uint32_t)page.settings.copies ||
            doc.resx != (uint32_t)page.settings.resolution_x || doc.resy != (uint32_t)page.settings.resolution_y)
            broken("document %zu is not page %d\n", i + 1, k + 1);
        const std::vector<uint8_t> &bits = printout.pages[i].bits;
        bool blank = plan.order[i] < 0;
        if (blank ? bits != std::vector<uint8_t>(page.image.size(), 0) : bits != page.image)
            broken("document %zu: the decoded page differs from %s\n", i + 1,
                   blank ? "a blank page" : "the raster's rows");
    }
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
