// Page settings from a raster header, and the page geometry.
#include "page_settings.h"

#include <climits>
#include <cstdint>

namespace veld {

namespace {

// The printable area in inches, as single-precision values: 11.69 comes out
// just below itself, so 600 dpi gives 7013 printable rows, not 7014.
const float PrintableWidthInches = 8.26f;
const float PrintableHeightInches = 11.69f;
const double ClipMarginInches = 0.236;

// Image offsets on the paper, in 1/1200 inch.
const int LeftOffsetBase = 200;
const int TopOffset = 236;
const int A4WidthAt1200 = 9920;

}  // namespace

int paper_code_for_length(unsigned length_points)
{
    for (const PaperSize &size : PaperSizes)
        if (size.length_points == length_points)
            return size.code;
    return 256;
}

int paper_code_for_size(const char *pwg_name)
{
    for (const PaperSize &size : PaperSizes)
        if (pwg_name && strcmp(pwg_name, size.pwg_name) == 0)
            return size.code;
    return -1;
}

// The density rides in cupsCompression, read as a signed value and clamped.
int density_level_for(unsigned compression)
{
    int value = static_cast<int>(compression);
    if (value < DensityLightest)
        return DensityLightest;
    if (value > DensityDarkest)
        return DensityDarkest;
    return value;
}

// Geometry without the checks: the header check uses it before it has
// decided that the settings are sound.
static PageGeometry geometry_of(int resolution_x, int resolution_y, unsigned width, unsigned height)
{
    PageGeometry g;
    g.image_width = (int)((width + 31) & ~31u);
    g.image_bytes_per_row = g.image_width / 8;
    g.image_height = (int)height;
    g.printable_width = (int)((float)resolution_x * PrintableWidthInches);
    g.printable_height = (int)((float)resolution_y * PrintableHeightInches);
    g.kept_width = g.image_width;
    g.kept_height = g.image_height;
    g.paper_width = (int)width;
    g.paper_height = (int)height;
    if (g.image_width > g.printable_width || g.image_height > g.printable_height) {
        // The margin comes from the vertical resolution on both axes.
        g.clipped = true;
        g.margin = (int)((double)resolution_y * ClipMarginInches);
        int w = g.image_width > g.printable_width ? g.printable_width - g.margin : g.image_width;
        g.kept_height = g.image_height > g.printable_height ? g.printable_height - g.margin : g.image_height;
        g.kept_width = w > 0 ? (w + 31) & ~31 : w;
        g.paper_width = g.kept_width;
        g.paper_height = g.kept_height;
    }
    g.kept_bytes_per_row = g.kept_width > 0 ? (g.kept_width + 7) / 8 : 0;
    g.top_offset = TopOffset;
    if (resolution_x > 0) {
        int left = (A4WidthAt1200 - g.paper_width * 1200 / resolution_x) / 2 + LeftOffsetBase;
        g.left_offset = left < 0 ? 0 : left;
    }
    return g;
}

PageGeometry page_geometry(const PageSettings &s)
{
    return geometry_of(s.resolution_x, s.resolution_y, (unsigned)s.width, (unsigned)s.height);
}

// The sizes and resolutions the page's arithmetic can take: every product
// and quotient below stays within 32 bits.
static const char *size_problem(uint64_t width, uint64_t height, uint64_t resolution_x, uint64_t resolution_y)
{
    if (width == 0)
        return "the page width is 0";
    if (width > (uint64_t)INT_MAX - 31)
        return "the page width is too large";
    if (height > (uint64_t)INT_MAX)
        return "the page height is too large";
    if (resolution_x == 0 || resolution_y == 0)
        return "the resolution is 0";
    if (resolution_x > MaxResolution || resolution_y > MaxResolution)
        return "the resolution is out of range";
    uint64_t image_bytes_per_row = (width + 31) / 32 * 4;
    if (image_bytes_per_row * height > (uint64_t)INT_MAX - 2048)
        return "the page image is too large";
    PageGeometry g = geometry_of((int)resolution_x, (int)resolution_y, (unsigned)width, (unsigned)height);
    if (g.clipped && g.kept_width <= 0)
        return "the resolution leaves no printable width";
    return nullptr;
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
    return size_problem(h.cupsWidth, h.cupsHeight, h.HWResolution[0], h.HWResolution[1]);
}

const char *page_settings_problem(const PageSettings &s)
{
    if (s.width < 0 || s.height < 0 || s.resolution_x < 0 || s.resolution_y < 0 || s.bytes_per_line < 0)
        return "a page size or resolution is negative";
    return size_problem((uint64_t)s.width, (uint64_t)s.height, (uint64_t)s.resolution_x, (uint64_t)s.resolution_y);
}

PageSettings page_settings_from_header(const cups_page_header2_t &h)
{
    PageSettings s;
    s.resolution_x = (int)h.HWResolution[0];
    s.resolution_y = (int)h.HWResolution[1];
    s.width = (int)h.cupsWidth;
    s.height = (int)h.cupsHeight;
    s.bytes_per_line = (int)h.cupsBytesPerLine;
    s.paper_code = paper_code_for_length(h.PageSize[1]);
    s.copies = (int)h.NumCopies;
    s.paper_source = AutoPaperSource;
    s.density = density_level_for(h.cupsCompression);
    s.media_type = (int)h.cupsMediaType;
    // The mirror switch rides in the first custom integer; MirrorPrint is
    // CUPS' own and is not ours to act on.
    s.mirror = h.cupsInteger[0] != 0;
    // Any non-zero value means yes: the printer takes only 0 and 1.
    s.duplex = header_value(h.Duplex) != 0;
    s.short_edge_binding = header_value(h.Tumble) != 0;
    return s;
}

}  // namespace veld
