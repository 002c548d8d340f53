// Raster pages in, the streaming filter's documents out, every band decoded
// and compared with the page as the printer must print it.
#include <gtest/gtest.h>

#include <cstring>

#include "common.h"

using namespace testing_filters;

namespace {

// One page to feed the filter, and the document size expected back.
struct PageCase {
    const char *name;
    unsigned w, h, xdpi, ydpi;
    fixture::Pattern pattern;
    // Stored in cupsInteger[0]; any nonzero value expects a mirrored image.
    unsigned mirror;
    unsigned keptW, keptH;  // the image the printer gets
};

// The kept width is the width rounded up to a multiple of 32 (1000 becomes 1024) unless that is
// wider than the printable area (4956 becomes 4832). The kept height is the page height, or the
// printable length when the page is taller.
const PageCase Pages[] = {
    {"A4 text 600 dpi", 4956, 7014, 600, 600, fixture::Pattern::Text, 0, 4832, 6872},
    {"A4 noise 600 dpi", 4956, 7014, 600, 600, fixture::Pattern::Noise, 0, 4832, 6872},
    {"Letter 600 dpi", 5100, 6600, 600, 600, fixture::Pattern::Text, 0, 4832, 6600},
    {"A4 300 dpi", 2480, 3508, 300, 300, fixture::Pattern::Text, 0, 2432, 3436},
    {"A4 1200 dpi", 9912, 14028, 1200, 1200, fixture::Pattern::Text, 0, 9632, 13744},
    {"A4 600x1200 dpi", 4956, 14028, 600, 1200, fixture::Pattern::Marks, 0, 4704, 13744},
    {"height 1", 1000, 1, 600, 600, fixture::Pattern::Noise, 0, 1024, 1},
    {"height 255", 1000, 255, 600, 600, fixture::Pattern::Noise, 0, 1024, 255},
    {"height 256", 1000, 256, 600, 600, fixture::Pattern::Noise, 0, 1024, 256},
    {"height 257", 1000, 257, 600, 600, fixture::Pattern::Noise, 0, 1024, 257},
    {"height 1000", 1000, 1000, 600, 600, fixture::Pattern::Text, 0, 1024, 1000},
    {"width 4001, padding bits set", 4001, 300, 600, 600, fixture::Pattern::Noise, 0, 4032, 300},
    {"A4 all white", 4956, 7014, 600, 600, fixture::Pattern::White, 0, 4832, 6872},
    {"A4 all black", 4956, 7014, 600, 600, fixture::Pattern::Black, 0, 4832, 6872},
    {"A4 mirrored", 4956, 7014, 600, 600, fixture::Pattern::Marks, 1, 4832, 6872},
    {"small mirrored", 1000, 300, 600, 600, fixture::Pattern::Marks, 7, 1024, 300},
};

TEST(RoundTrip, EveryBandDecodesToThePage)
{
    for (const PageCase &c : Pages) {
        SCOPED_TRACE(c.name);
        fixture::Page page = fixture::make_page(c.w, c.h, c.pattern, c.xdpi, c.ydpi, 5);
        page.header.cupsInteger[0] = c.mirror;
        proc::Result r = run_filter("veldprint", job(fixture::raster_bytes({page})));
        ASSERT_EQ(r.status, 0) << r.err;
        Output out = read_output(r.out);
        ASSERT_TRUE(out.problems.empty()) << out.problems[0];
        ASSERT_EQ(out.stream.docs.size(), 1u);
        const oakt::Document &d = out.stream.docs[0];
        EXPECT_EQ(d.width, c.keptW);
        EXPECT_EQ(d.height, c.keptH);
        EXPECT_EQ(d.resx, c.xdpi);
        EXPECT_EQ(d.resy, c.ydpi);
        // A page counts as clipped if its height was shortened or if its rounded width was cut.
        // For example, 4956 rounds up to 4960, which is more than 4832, so that page is clipped;
        // 1000 rounds up to exactly its kept 1024, so it is not.
        bool clipped = c.keptH != c.h || c.keptW < ((c.w + 31) & ~31u);
        unsigned pageW = clipped ? c.keptW : c.w, pageH = clipped ? c.keptH : c.h;
        // Sizes are in 1200ths of an inch. An unclipped page 1000 pixels wide at 600 dpi gives
        // 2000; the clipped A4 at 600 dpi gives 4832 times 2, which is 9664.
        EXPECT_EQ(d.w1200, pageW * 1200 / c.xdpi);
        EXPECT_EQ(d.h1200, pageH * 1200 / c.ydpi);
        // There is one band for each 256 rows, rounded up: 6872 rows make 27 bands, and 257 rows
        // make 2.
        EXPECT_EQ(d.bands.size(), (c.keptH + 255) / 256);
        oakt::Bitmap want = expected_bitmap(page, c.keptW, c.keptH, c.mirror != 0);
        // The decoded page is compared whole, with clipping and width rounding included.
        EXPECT_TRUE(out.pages[0].bits == want.bits);
    }
}

// The header's settings reach the page records.
TEST(RoundTrip, SettingsReachTheRecords)
{
    fixture::Page page = fixture::make_page(1000, 300, fixture::Pattern::Marks);
    page.header.NumCopies = 4;
    page.header.cupsMediaType = 6;
    page.header.cupsCompression = 9;
    page.header.PageSize[1] = 649;
    proc::Result r = run_filter("veldprint", job(fixture::raster_bytes({page})));
    Output out = read_output(r.out);
    ASSERT_EQ(out.stream.docs.size(), 1u);
    const oakt::Document &d = out.stream.docs[0];
    // Copies and media are taken straight from the header. Density, paper and source are fixed
    // expectations for these settings, and copies_duplex is all ones because Duplex is unset.
    EXPECT_EQ(d.copies, 4u);
    EXPECT_EQ(d.media, 6u);
    EXPECT_EQ(d.density, 4u);
    EXPECT_EQ(d.paper, 28u);
    EXPECT_EQ(d.source, 7u);
    EXPECT_EQ(d.copies_duplex, 0xFFFFFFFFu);
}

// The streaming filter starts each document before it reads the page's
// settings: its duplex record carries the previous page's flag.
TEST(RoundTrip, DuplexRecordLagsOnePageInTheStreamingFilter)
{
    struct Case {
        std::vector<bool> duplex;
        std::vector<uint32_t> records;
    } cases[] = {{{true, true}, {0, 1}}, {{true, false}, {0, 1}}, {{false, true, true}, {0, 0, 1}}};
    for (const Case &c : cases) {
        std::vector<fixture::Page> pages;
        for (bool d : c.duplex) {
            pages.push_back(fixture::make_page(1000, 100, fixture::Pattern::Marks));
            pages.back().header.Duplex = d ? CUPS_TRUE : CUPS_FALSE;
            // Tumble is set on every page, yet short_edge is expected to stay 0.
            pages.back().header.Tumble = CUPS_TRUE;
        }
        proc::Result r = run_filter("veldprint", job(fixture::raster_bytes(pages)));
        Output out = read_output(r.out);
        ASSERT_EQ(out.stream.docs.size(), c.duplex.size());
        for (size_t i = 0; i < c.duplex.size(); i++) {
            EXPECT_EQ(out.stream.docs[i].duplex, c.records[i]) << i;
            EXPECT_EQ(out.stream.docs[i].short_edge, 0u);
            // Unlike the duplex record, copies_duplex follows each page's own flag.
            EXPECT_EQ(out.stream.docs[i].copies_duplex, c.duplex[i] ? 0u : 0xFFFFFFFFu);
        }
    }
}

// A named raster file is still "stdin" to the printer.
TEST(RoundTrip, NamedRasterFileIsCalledStdin)
{
    std::string path = testing::TempDir() + "/named.ras";
    fixture::write_file(path, fixture::raster_bytes({fixture::make_page(1000, 10, fixture::Pattern::Marks)}));
    proc::Options o = job({});
    // Standard input gets nothing; the raster comes only from the file named in the arguments.
    o.args = proc::filter_args(path);
    proc::Result r = run_filter("veldprint", o);
    ASSERT_EQ(r.status, 0);
    Output out = read_output(r.out);
    ASSERT_EQ(out.stream.docs.size(), 1u);
    int names = 0;
    for (const oakt::Record &rec : out.stream.docs[0].records)
        if (rec.type == oakt::format::Filename::type.number()) {
            names++;
            // The payload is 64 bytes: the name padded with NUL bytes.
            EXPECT_EQ(std::string(rec.payload.begin(), rec.payload.end()),
                      std::string("stdin") + std::string(59, '\0'));
        }
    // Each document has exactly one filename record.
    EXPECT_EQ(names, 1);
}

// Compressed and PWG rasters from libcups read the same as plain ones.
TEST(RoundTrip, CompressedAndPwgRasters)
{
    fixture::Page page = fixture::make_page(2000, 700, fixture::Pattern::Text, 600, 600, 3);
    for (cups_mode_t mode : {CUPS_RASTER_WRITE_COMPRESSED, CUPS_RASTER_WRITE_PWG}) {
        // Two identical pages are sent and only the second is compared, so the reader state
        // carried over from the first page is what gets exercised.
        proc::Result r = run_filter("veldprint", job(fixture::raster_bytes({page, page}, mode)));
        ASSERT_EQ(r.status, 0) << r.err;
        Output out = read_output(r.out);
        ASSERT_TRUE(out.problems.empty()) << out.problems[0];
        ASSERT_EQ(out.pages.size(), 2u);
        // A width of 2000 rounds up to 2016, a multiple of 32.
        EXPECT_TRUE(out.pages[1].bits == expected_bitmap(page, 2016, 700, false).bits) << mode;
    }
}

}  // namespace
