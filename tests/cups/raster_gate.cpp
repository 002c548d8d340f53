// raster-gate ROWS: passes a CUPS raster from standard input to standard
// output, but of the first page only its header and ROWS rows; then it holds
// the rest back until the reader goes away.  Put in front of a filter, it
// keeps that filter inside its row loop for as long as a test needs.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <cups/raster.h>

namespace {

// Raster input from standard input.
ssize_t read_in(void *, unsigned char *buffer, size_t length)
{
    return read(0, buffer, length);
}

// Raster output straight to standard output, unbuffered, so every row
// written has reached the reader.
ssize_t write_out(void *, unsigned char *buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(1, buffer + done, length - done);
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return (ssize_t)length;
}

// Waits until the reader of standard output has closed it (or two minutes
// have passed, so a forgotten gate cannot hang a test run).
void hold_until_reader_leaves()
{
    for (int i = 0; i < 1200; i++) {
        struct pollfd fd = {1, 0, 0};
        if (poll(&fd, 1, 100) > 0 && (fd.revents & (POLLERR | POLLHUP)))
            return;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: raster-gate ROWS < raster > raster\n");
        return 1;
    }
    unsigned rows = (unsigned)strtoul(argv[1], nullptr, 10);
    cups_raster_t *in = cupsRasterOpenIO(read_in, nullptr, CUPS_RASTER_READ);
    cups_raster_t *out = cupsRasterOpenIO(write_out, nullptr, CUPS_RASTER_WRITE);
    cups_page_header2_t header;
    if (!in || !out || !cupsRasterReadHeader2(in, &header) || !cupsRasterWriteHeader2(out, &header)) {
        fprintf(stderr, "raster-gate: no page\n");
        return 1;
    }
    std::vector<unsigned char> row(header.cupsBytesPerLine);
    for (unsigned y = 0; y < rows && y < header.cupsHeight; y++) {
        if (!cupsRasterReadPixels(in, row.data(), (unsigned)row.size()) ||
            !cupsRasterWritePixels(out, row.data(), (unsigned)row.size()))
            return 1;
    }
    fprintf(stderr, "raster-gate: %u rows passed, holding\n", rows);
    hold_until_reader_leaves();
    cupsRasterClose(in);
    cupsRasterClose(out);
    return 0;
}
