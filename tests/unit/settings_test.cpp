// Page settings from the raster header, the header checks, and the page
// geometry: printable area, clipping, paper size and offsets.
#include <gtest/gtest.h>

#include <cstring>

#include "page_settings.h"
#include "raster_fixture.h"

namespace {

using veld::PageGeometry;
using veld::PageSettings;

TEST(Settings, PaperCodeComesFromThePageLengthOnly)
{
    struct Case {
        unsigned width, length;
        int code;
    } const cases[] = {{595, 842, 9},  {842, 595, 11}, {612, 792, 1},   {522, 756, 7},   {516, 729, 13}, {312, 624, 27},
                       {459, 649, 28}, {279, 540, 37}, {595, 841, 256}, {595, 843, 256}, {0, 0, 256}};
    for (const Case &c : cases) {
        cups_page_header2_t h = fixture::make_header(4960, 100);
        h.PageSize[0] = c.width;
        h.PageSize[1] = c.length;
        EXPECT_EQ(veld::page_settings_from_header(h).paper_code, c.code) << c.width << "x" << c.length;
    }
}

TEST(Settings, DensityIsClampedAsASignedValue)
{
    struct Case {
        unsigned compression;
        int level;
    } const cases[] = {{7, 4}, {4, 4}, {2, 2}, {0, 0}, {4294967295u, 0}, {2147483648u, 0}};
    for (const Case &c : cases) {
        cups_page_header2_t h = fixture::make_header(64, 1);
        h.cupsCompression = c.compression;
        EXPECT_EQ(veld::page_settings_from_header(h).density, c.level) << c.compression;
    }
}

TEST(Settings, EverySettingFromItsField)
{
    cups_page_header2_t h = fixture::make_header(5100, 6600, 300, 1200);
    h.NumCopies = 3;
    h.MirrorPrint = CUPS_TRUE;
    h.cupsInteger[0] = 0;
    h.MediaPosition = 3;
    h.ManualFeed = CUPS_TRUE;
    h.cupsMediaType = 12;
    h.Duplex = CUPS_TRUE;
    h.Tumble = CUPS_FALSE;
    PageSettings s = veld::page_settings_from_header(h);
    EXPECT_EQ(s.resolution_x, 300);
    EXPECT_EQ(s.resolution_y, 1200);
    EXPECT_EQ(s.width, 5100);
    EXPECT_EQ(s.height, 6600);
    EXPECT_EQ(s.bytes_per_line, 638);
    EXPECT_EQ(s.copies, 3);
    EXPECT_FALSE(s.mirror);        // MirrorPrint is CUPS' own, not what mirrors
    EXPECT_EQ(s.paper_source, 7);  // whatever MediaPosition and ManualFeed say
    EXPECT_EQ(s.media_type, 12);   // passed on as it is
    EXPECT_TRUE(s.duplex);
    EXPECT_FALSE(s.short_edge_binding);

    h.MirrorPrint = CUPS_FALSE;
    h.cupsInteger[0] = 5;
    h.Duplex = CUPS_FALSE;
    s = veld::page_settings_from_header(h);
    EXPECT_TRUE(s.mirror);
    EXPECT_FALSE(s.duplex);
}

// A raster may hold any 32-bit value in a yes/no field; any non-zero value
// means yes, read as a number (never through the enum type).
TEST(Settings, YesNoFieldsHoldingOtherValues)
{
    struct Case {
        unsigned duplex, tumble;
        bool two_sided, short_edge;
    } const cases[] = {{0, 0, false, false}, {1, 1, true, true}, {7, 0, true, false}, {0, 0xFFFF0000u, false, true}};
    for (const Case &c : cases) {
        cups_page_header2_t h = fixture::make_header(64, 1);
        memcpy(&h.Duplex, &c.duplex, sizeof c.duplex);
        memcpy(&h.Tumble, &c.tumble, sizeof c.tumble);
        PageSettings s = veld::page_settings_from_header(h);
        EXPECT_EQ(s.duplex, c.two_sided) << c.duplex;
        EXPECT_EQ(s.short_edge_binding, c.short_edge) << c.tumble;
    }
}

TEST(Settings, HeadersThatCannotBePrinted)
{
    struct Case {
        const char *name;
        void (*change)(cups_page_header2_t &);
        const char *problem;  // null: printable
    } const cases[] = {
        {"A4 at 600 dpi", [](cups_page_header2_t &) {}, nullptr},
        {"8 bits per pixel", [](cups_page_header2_t &h) { h.cupsBitsPerPixel = 8; },
         "the raster has more or less than 1 bit per pixel"},
        {"width 0", [](cups_page_header2_t &h) { h.cupsWidth = 0; }, "the page width is 0"},
        {"width 2^31",
         [](cups_page_header2_t &h) {
             h.cupsWidth = 1u << 31;
             h.cupsBytesPerLine = 1u << 28;
         },
         "the page width is too large"},
        {"bytes per line too large", [](cups_page_header2_t &h) { h.cupsBytesPerLine++; },
         "the bytes per line do not match the page width"},
        {"resolution 0", [](cups_page_header2_t &h) { h.HWResolution[1] = 0; }, "the resolution is 0"},
        {"resolution 10001", [](cups_page_header2_t &h) { h.HWResolution[0] = 10001; },
         "the resolution is out of range"},
        {"2^20 x 2^16 pixels",
         [](cups_page_header2_t &h) {
             h.cupsWidth = 1u << 20;
             h.cupsBytesPerLine = 1u << 17;
             h.cupsHeight = 1u << 16;
         },
         "the page image is too large"},
        {"16 x 1200 dpi",
         [](cups_page_header2_t &h) {
             h.HWResolution[0] = 16;
             h.HWResolution[1] = 1200;
         },
         "the resolution leaves no printable width"},
    };
    for (const Case &c : cases) {
        cups_page_header2_t h = fixture::make_header(4960, 7016);
        c.change(h);
        const char *problem = veld::page_header_problem(h);
        if (c.problem)
            EXPECT_STREQ(problem, c.problem) << c.name;
        else
            EXPECT_EQ(problem, nullptr) << c.name << ": " << problem;
    }
}

// Printable sizes and the kept image for the sizes the printer meets.
TEST(Geometry, ClippingForCommonSizes)
{
    struct Case {
        int resx, resy, w, h;
        int printable_w, printable_h, margin;
        bool clipped;
        int kept_w, kept_h, kept_bpl;
    } const cases[] = {
        {300, 300, 2560, 3300, 2478, 3506, 70, true, 2432, 3300, 304},
        {600, 600, 5100, 6600, 4956, 7013, 141, true, 4832, 6600, 604},  // image 5120 wide
        {600, 600, 4960, 7016, 4956, 7013, 141, true, 4832, 6872, 604},
        {600, 600, 4960, 7014, 4956, 7013, 141, true, 4832, 6872, 604},
        {600, 600, 4928, 7013, 4956, 7013, 0, false, 4928, 7013, 616},   // fits exactly
        {600, 600, 4928, 7014, 4956, 7013, 141, true, 4928, 6872, 616},  // only the height
        {600, 600, 4900, 7013, 4956, 7013, 0, false, 4928, 7013, 616},   // rounded up to 32, fits
        {1200, 1200, 9920, 14032, 9912, 14027, 283, true, 9632, 13744, 1204},
        {600, 1200, 4960, 7016, 4956, 14027, 283, true, 4704, 7016, 588},  // margin from the vertical
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.resx << "x" << c.resy << " " << c.w << "x" << c.h);
        PageSettings s;
        s.resolution_x = c.resx;
        s.resolution_y = c.resy;
        s.width = c.w;
        s.height = c.h;
        s.bytes_per_line = (c.w + 7) / 8;
        PageGeometry g = veld::page_geometry(s);
        EXPECT_EQ(g.image_width, (c.w + 31) / 32 * 32);
        EXPECT_EQ(g.printable_width, c.printable_w);
        EXPECT_EQ(g.printable_height, c.printable_h);
        EXPECT_EQ(g.clipped, c.clipped);
        if (c.clipped) {
            EXPECT_EQ(g.margin, c.margin);
        }
        EXPECT_EQ(g.kept_width, c.kept_w);
        EXPECT_EQ(g.kept_height, c.kept_h);
        EXPECT_EQ(g.kept_bytes_per_row, c.kept_bpl);
        // The paper record describes the raster, or the kept size of a clipped page.
        EXPECT_EQ(g.paper_width, c.clipped ? c.kept_w : c.w);
        EXPECT_EQ(g.paper_height, c.clipped ? c.kept_h : c.h);
    }
}

// The image is centred on an A4-wide path: (9920 - width in 1/1200 inch) / 2
// + 200, the width being the paper record's.  A page wider than the
// printable area is clipped first, so the offset never drops below 204.
TEST(Geometry, LeftAndTopOffsets)
{
    struct Case {
        int width, res, offset;
    } const cases[] = {
        {4832, 600, 328},                    // 9664/1200 inch
        {5100, 600, 328},                    // clipped to 4832
        {4928, 600, 232},   {1, 600, 5159},  // 2/1200 inch: 9918 / 2 + 200
        {9887, 1200, 216},                   // (9920 - 9887) / 2 truncates
        {10201, 1200, 344},                  // clipped to 9632
        {2432, 300, 296},                    // 9728/1200 inch
    };
    for (const Case &c : cases) {
        PageSettings s;
        s.resolution_x = s.resolution_y = c.res;
        s.width = c.width;
        s.height = 100;
        s.bytes_per_line = (c.width + 7) / 8;
        PageGeometry g = veld::page_geometry(s);
        EXPECT_EQ(g.left_offset, c.offset) << c.width << " at " << c.res;
        EXPECT_EQ(g.top_offset, 236);
    }
}

}  // namespace
