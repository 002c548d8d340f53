// The printer settings of one page, taken from its CUPS raster header, and
// the page geometry that follows from them: the printable area, the clip,
// the sizes and offsets the records carry.
#ifndef VELDPRINT_PAGE_SETTINGS_H
#define VELDPRINT_PAGE_SETTINGS_H

#include <cstddef>
#include <cstring>

#include <cups/raster.h>

namespace veld {

// Media types the printer knows (the media record's first byte).
enum MediaType {
    PlainPaper = 0,
    ThickPaper = 1,
    EnvelopePaper = 2,
    LabelPaper = 3,
    TransparencyPaper = 4,
    RecycledPaper = 5,
    TracingPaper = 6,
    ThinPaper = 7,
};

// Toner density levels (the media record's second byte).
enum DensityLevel {
    DensityLightest = 0,
    DensityLight = 1,
    DensityNormal = 2,
    DensityDark = 3,
    DensityDarkest = 4,
};

// The paper source every page asks for: automatic selection.
const int AutoPaperSource = 7;

// Largest resolution accepted, in dots per inch, on either axis.
const unsigned MaxResolution = 10000;

struct PageSettings {
    int resolution_x = 600;  // dots per inch
    int resolution_y = 600;
    int width = 0;           // raster pixels per row
    int height = 0;          // raster rows
    int bytes_per_line = 0;  // raster bytes per row
    int paper_code = 9;      // the paper record's paper code
    int copies = 1;          // copies the printer makes of the page
    int paper_source = AutoPaperSource;
    int density = DensityNormal;      // DensityLevel, 0 to 4
    int media_type = PlainPaper;      // MediaType; any value is passed on
    bool mirror = false;              // every row reversed left to right
    bool duplex = false;              // printed on both sides
    bool short_edge_binding = false;  // two-sided, turned over the short edge
};

// Why a page header cannot be printed safely, or null when it can.  Checked
// before anything of the page is allocated or written.
const char *page_header_problem(const cups_page_header2_t &header);

// Why settings made by other means (the printer application's options)
// cannot be printed safely, or null when they can.
const char *page_settings_problem(const PageSettings &settings);

// The settings a header asks for; the header passed page_header_problem().
PageSettings page_settings_from_header(const cups_page_header2_t &header);

// The paper sizes the printer knows: the size's PWG name, its length in
// points as the PPD models' raster headers carry it, and its paper code.
struct PaperSize {
    char pwg_name[32];  // held in the table, so the table is read-only data
    unsigned length_points;
    int code;
};

constexpr PaperSize PaperSizes[] = {
    {"iso_a4_210x297mm", 842, 9},  {"na_letter_8.5x11in", 792, 1},      {"na_executive_7.25x10.5in", 756, 7},
    {"jis_b5_182x257mm", 729, 13}, {"iso_a5_148x210mm", 595, 11},       {"iso_dl_110x220mm", 624, 27},
    {"iso_c5_162x229mm", 649, 28}, {"na_monarch_3.875x7.5in", 540, 37},
};

// Paper code for a page length in points; 256 for lengths the printer lacks.
int paper_code_for_length(unsigned length_points);

// Paper code for a PWG size name; -1 for sizes the printer lacks.
int paper_code_for_size(const char *pwg_name);

// Print density from the header's cupsCompression field, clamped to 0..4.
int density_level_for(unsigned compression);

// What is sent of a page: the page image rows are rounded up to 32 pixels;
// a page larger than the printable area is cut to it less a margin.
struct PageGeometry {
    int image_width = 0;          // page image width in pixels, a multiple of 32
    int image_bytes_per_row = 0;  // image_width / 8
    int image_height = 0;         // rows
    // The printable area at the page's resolution and the margin taken off
    // an axis that exceeds it.
    int printable_width = 0;
    int printable_height = 0;
    int margin = 0;
    bool clipped = false;
    int kept_width = 0;  // pixels encoded per row, a multiple of 32
    int kept_bytes_per_row = 0;
    int kept_height = 0;  // rows encoded
    // The size the paper record describes: the raster's, or the kept size
    // of a clipped page.
    int paper_width = 0;
    int paper_height = 0;
    int left_offset = 0;  // image offsets in 1/1200 inch
    int top_offset = 0;
};

PageGeometry page_geometry(const PageSettings &settings);

// A raster header's enum field as the 32-bit value the raster carries: the
// raster may hold any value there, and loading one the enum type does not
// have is undefined, so the bytes are read as a number.
template <typename Field>
int header_value(const Field &field)
{
    static_assert(sizeof(Field) == sizeof(unsigned), "a 32-bit header field");
    unsigned value;
    memcpy(&value, &field, sizeof value);
    return static_cast<int>(value);
}

}  // namespace veld

#endif
