// The filter frame both programs share: start-up, the page loop with its
// status lines, the page image and its row loop, and the end of the job.
// Each program supplies page_driver() and end_of_job().
#ifndef VELDPRINT_FRAME_H
#define VELDPRINT_FRAME_H

#include <cstddef>
#include <cstdio>

#include <cups/ppd.h>
#include <cups/raster.h>

// The job's open handles and the header of the page in progress.
struct FilterJob {
    int fd = 0;                    // raster input; 0 is standard input
    cups_raster_t *ras = nullptr;  // raster reader on fd
    ppd_file_t *ppd = nullptr;
    cups_page_header2_t header{};  // the current page's header
    FILE *out = stdout;            // the printer
};

// Page image geometry: rows rounded up to 32 pixels.
struct PageGeometry {
    int rawW = 0;           // row width in pixels, a multiple of 32
    int rawBpl = 0;         // bytes per row, rawW / 8
    int height = 0;         // rows
    size_t buffSize = 0;    // rawBpl * height
};

// Largest resolution accepted, in dots per inch, on either axis.
const unsigned MaxResolution = 10000;

// Geometry of a header already accepted by page_header_problem().
PageGeometry page_geometry(const cups_page_header2_t &header);

// Why a page header cannot be printed safely, or null when it can.
const char *page_header_problem(const cups_page_header2_t &header);

// A zero-filled page image (never null for a page of zero rows), or null
// when it cannot be allocated.  The block of the page before is used again
// when it is large enough.
unsigned char *allocate_page_image(const PageGeometry &geometry);
// Gives a page image back after its page (null accepted); kept for the next.
void release_page_image(unsigned char *image);
// Frees the page image memory kept for a next page.
void free_page_memory();

// Reads the page's rows into the page image with progress lines; rows the
// raster does not deliver (end of data, or cancel) stay white.
void read_page_rows(FilterJob &job, unsigned char *image, const PageGeometry &geometry);

// Prints "Finished page N." for the current page.
void report_page_finished();

// Ends a failed job: closes the PPD, the raster and the input once each,
// prints an ERROR line and exits with status 1.  Nothing more is written.
[[noreturn]] void fail_job(FilterJob &job, const char *message);
[[noreturn]] void no_memory_exit(FilterJob &job);

// The whole filter: arguments, start-up, page loop, end of job.
int filter_main(int argc, char **argv);

// The job once its handles are open: Setup, the page loop, the program's end
// of job, Shutdown, the closes; returns the exit status.  Closes what it is
// given, and ends through filter_exit() on the fatal paths.
int run_job(FilterJob &job);

// Supplied by each program: what happens to one accepted page, and what is
// left to do when the page loop has ended.
void page_driver(FilterJob &job);
void end_of_job(FilterJob &job);

#endif
