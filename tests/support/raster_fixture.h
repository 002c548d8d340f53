// Test rasters made with libcups' own raster writer.
#ifndef VELDPRINT_RASTER_FIXTURE_H
#define VELDPRINT_RASTER_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <cups/raster.h>

namespace fixture {

// A 1-bit black-on-white page header of w x h pixels at xdpi x ydpi.
cups_page_header2_t make_header(unsigned w, unsigned h, unsigned xdpi = 600, unsigned ydpi = 600);

// One page: its header and the row bytes to write (cupsBytesPerLine each).
// Fewer rows than the header announces leave the page short.
struct Page {
    cups_page_header2_t header;
    std::vector<uint8_t> rows;
};

// Row patterns for test pages.
enum class Pattern { White, Black, Text, Noise, Marks };

// A page of w x h pixels filled with a pattern; `seed` varies noise and marks.
Page make_page(unsigned w, unsigned h, Pattern pattern, unsigned xdpi = 600, unsigned ydpi = 600, unsigned seed = 1);

// The raster stream of the pages, written by libcups in the given mode
// (CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED, CUPS_RASTER_WRITE_PWG).
// Headers libcups will not write are still written: a valid header is put
// out and its bytes replaced by the page's own header afterwards.
std::vector<uint8_t> raster_bytes(const std::vector<Page> &pages, cups_mode_t mode = CUPS_RASTER_WRITE);

// Writes bytes to a file; false on failure.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);

// The page image the filters build from a page: rows rounded up to 32
// pixels, raster bytes at the start of each row, the rest zero.
std::vector<uint8_t> page_image(const Page &page);

}  // namespace fixture

#endif
