// The printer's test page, drawn by the application itself straight into
// 1-bit rows: the settings it prints with, the printable area's frame with
// millimetre rulers along its top and left edges, a grey ramp through the
// printer's halftone and a line large enough to read at arm's length.  No
// PAPPL here: the page is a function of its settings, so the tests draw it
// at every size and resolution.
#ifndef VELDPRINT_APP_PRINTED_TEST_PAGE_DRAWING_H
#define VELDPRINT_APP_PRINTED_TEST_PAGE_DRAWING_H

#include <string>
#include <vector>

#include "printable_area.h"

namespace veldapp {

// What the page is printed with: the printer's default settings.
struct TestPageSpec {
    std::string model;       // make and model
    bool two_sided = false;  // the model prints both sides: two pages, front and back
    int resolution = 600;    // dots per inch, both axes
    std::string paper;       // PWG size name
    int width_hmm = 0;       // paper size in hundredths of a millimetre
    int length_hmm = 0;
    std::string media_type;        // media-type keyword
    int darkness_configured = 50;  // printer-darkness-configured, 0..100
    int darkness_default = 0;      // print-darkness-default, -100..100
    bool mirror = false;           // mirror-image-default
};

// A halftone threshold matrix: a pixel of ink coverage c (0..255) is black
// when c exceeds the threshold at its position, as PAPPL dithers.
using Halftone = unsigned char[16][16];

// A 1-bit page: rows of bytes_per_line bytes, leftmost pixel in the high
// bit, 1 = black.
struct PageImage {
    int width = 0, height = 0, bytes_per_line = 0;
    std::vector<unsigned char> bits;
    bool black(int x, int y) const { return bits[size_t(y) * bytes_per_line + x / 8] & (0x80 >> (x % 8)); }
};

// The printable area of a page of the spec's size and resolution.
PrintableArea printable_area(const TestPageSpec &spec);

// Pages of the test print: two on the two-sided model, one otherwise.
int test_page_count(const TestPageSpec &spec);

// Draws page `number` (from 1) of the test print; empty when the size or
// resolution cannot be drawn (no printable area, or more than 32767 pixels).
PageImage draw_test_page(const TestPageSpec &spec, int number, const Halftone &halftone);

// The test page's 5x7 bitmap font: whether the pixel at `row` (0..6, from
// the top) and `col` (0..4, from the left) of character c is inked.
bool glyph_pixel(char c, int row, int col);

// Writes the test print as a PWG raster file (1-bit black, two-sided pages
// marked as such on the two-sided model); false with the reason.
bool write_test_print(const std::string &path, const TestPageSpec &spec, const Halftone &halftone, std::string &why);

}  // namespace veldapp

#endif
