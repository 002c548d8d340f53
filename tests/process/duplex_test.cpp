// The buffered duplex filter: which documents go out, in which order, and
// what each carries.
#include <gtest/gtest.h>

#include <cstring>

#include "common.h"

using namespace testing_filters;

namespace {

enum Kind { Simplex, Long, Short };

// Page n of a job: a marked bitmap that can be recognised after decoding.
fixture::Page marked(unsigned n, Kind kind)
{
    fixture::Page p = fixture::make_page(1000, 300, fixture::Pattern::Marks, 600, 600, n);
    p.header.Duplex = kind == Simplex ? CUPS_FALSE : CUPS_TRUE;
    p.header.Tumble = kind == Short ? CUPS_TRUE : CUPS_FALSE;
    return p;
}

// The page numbers of the documents sent, 0 for a blank page.
std::vector<unsigned> order(const Output &out, const std::vector<fixture::Page> &pages)
{
    std::vector<unsigned> seen;
    for (const oakt::Bitmap &b : out.pages) {
        unsigned found = all_white(b) ? 0 : 999;
        for (size_t i = 0; i < pages.size() && found == 999; i++) {
            const fixture::Page &p = pages[i];
            oakt::Bitmap want = expected_bitmap(p, (p.header.cupsWidth + 31) & ~31u, p.header.cupsHeight, false);
            if (b.bits == want.bits)
                found = (unsigned)i + 1;
        }
        seen.push_back(found);
    }
    return seen;
}

TEST(Duplex, OrderOfTheDocuments)
{
    struct Case {
        const char *name;
        std::vector<Kind> kinds;
        std::vector<unsigned> sent;
    } cases[] = {
        {"simplex 3", {Simplex, Simplex, Simplex}, {1, 2, 3}},
        {"duplex 4", {Long, Long, Long, Long}, {2, 1, 4, 3}},
        {"duplex 3", {Long, Long, Long}, {2, 1, 0, 3}},
        {"duplex 1", {Long}, {0, 1}},
        {"short edge 2", {Short, Short}, {2, 1}},
        {"simplex then duplex", {Simplex, Long}, {1, 2}},
        {"duplex then simplex", {Long, Simplex}, {1, 2}},
        {"duplex, simplex, duplex", {Long, Simplex, Long}, {1, 2, 0, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fixture::Page> pages;
        for (size_t i = 0; i < c.kinds.size(); i++)
            pages.push_back(marked((unsigned)i + 1, c.kinds[i]));
        proc::Result r = run_filter("veldprintd", job(fixture::raster_bytes(pages)));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(lines_with(r.err, "PAGE:").size(), c.kinds.size());
        EXPECT_EQ(lines_with(r.err, "INFO: Finished").size(), c.kinds.size());
        Output out = read_output(r.out);
        ASSERT_TRUE(out.problems.empty()) << out.problems[0];
        EXPECT_EQ(order(out, pages), c.sent);
    }
}

// Each document's duplex record is its own page's; the blank page has every
// setting of the page it completes.
TEST(Duplex, RecordsOfEachDocumentAndOfTheBlankPage)
{
    std::vector<fixture::Page> pages = {marked(1, Short), marked(2, Long), marked(3, Short)};
    fixture::Page &third = pages[2];
    third = fixture::make_page(2100, 500, fixture::Pattern::Marks, 300, 600, 3);
    third.header.Duplex = third.header.Tumble = CUPS_TRUE;
    third.header.cupsMediaType = 5;
    third.header.cupsCompression = 4;
    third.header.NumCopies = 2;
    third.header.PageSize[1] = 595;
    proc::Result r = run_filter("veldprintd", job(fixture::raster_bytes(pages)));
    ASSERT_EQ(r.status, 0);
    Output out = read_output(r.out);
    ASSERT_TRUE(out.problems.empty()) << out.problems[0];
    ASSERT_EQ(order(out, pages), (std::vector<unsigned>{2, 1, 0, 3}));
    const auto &docs = out.stream.docs;
    std::vector<std::pair<uint32_t, uint32_t>> flags;
    for (const oakt::Document &d : docs)
        flags.push_back({d.duplex, d.short_edge});
    EXPECT_EQ(flags, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {1, 1}, {1, 1}, {1, 1}}));
    const oakt::Document &blank = docs[2], &last = docs[3];
    EXPECT_EQ(blank.width, last.width);
    EXPECT_EQ(blank.height, last.height);
    EXPECT_EQ(blank.resx, 300u);
    EXPECT_EQ(blank.resy, 600u);
    EXPECT_EQ(blank.media, 5u);
    EXPECT_EQ(blank.density, 4u);
    EXPECT_EQ(blank.copies, 2u);
    EXPECT_EQ(blank.paper, 11u);
    EXPECT_EQ(blank.w1200, last.w1200);
    EXPECT_EQ(blank.h1200, last.h1200);
    EXPECT_EQ(blank.copies_duplex, 0u);
}

// Cancelling: the page in progress is finished, a held odd page still gets
// its blank partner, and nothing is lost.
TEST(Duplex, Cancellation)
{
    std::vector<fixture::Page> pages = {marked(1, Long), marked(2, Long), marked(3, Long)};
    fixture::Page tall = fixture::make_page(1000, 1000, fixture::Pattern::Noise, 600, 600, 2);
    tall.header.Duplex = CUPS_TRUE;
    std::vector<uint8_t> one = fixture::raster_bytes({pages[0]});
    std::vector<uint8_t> all = fixture::raster_bytes(pages);
    std::vector<uint8_t> with_tall = fixture::raster_bytes({pages[0], tall, pages[2]});
    size_t tall_cut = fixture::raster_bytes({pages[0], tall}).size() - 400 * 125;

    {
        SCOPED_TRACE("after page 1");
        proc::Options o = job(one);
        o.sigterm_when = "INFO: Finished page 1.";
        o.input_after_sigterm.assign(all.begin() + (long)one.size(), all.end());
        proc::Result r = run_filter("veldprintd", o);
        EXPECT_EQ(r.status, 0);
        Output out = read_output(r.out);
        ASSERT_TRUE(out.problems.empty()) << out.problems[0];
        EXPECT_EQ(order(out, pages), (std::vector<unsigned>{0, 1}));
    }
    {
        SCOPED_TRACE("in page 2's rows");
        proc::Options o = job(std::vector<uint8_t>(with_tall.begin(), with_tall.begin() + (long)tall_cut));
        o.sigterm_when = "INFO: Printing page 2, 51% complete.";
        o.input_after_sigterm.assign(with_tall.begin() + (long)tall_cut, with_tall.end());
        proc::Result r = run_filter("veldprintd", o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.find("PAGE: 3"), std::string::npos);
        Output out = read_output(r.out);
        ASSERT_TRUE(out.problems.empty()) << out.problems[0];
        ASSERT_EQ(out.pages.size(), 2u);
        EXPECT_EQ(order(out, {pages[0]})[1], 1u);
        // Page 2 first: its top rows as sent, the unread rest white.
        oakt::Bitmap want = expected_bitmap(tall, 1024, 1000, false);
        EXPECT_TRUE(std::equal(want.bits.begin(), want.bits.begin() + 512 * 128, out.pages[0].bits.begin()));
        EXPECT_TRUE(std::all_of(out.pages[0].bits.begin() + 600 * 128, out.pages[0].bits.end(),
                                [](uint8_t v) { return v == 0; }));
    }
}

// Page 2 would need more than the address space allows as a whole page
// image; built band by band into its document, it prints, and the pair goes
// out in order.
TEST(Duplex, PageLargerThanTheAddressSpaceInAPair)
{
    if (sanitized_build())
        GTEST_SKIP() << "RLIMIT_AS cannot be tested under AddressSanitizer";
    fixture::Page huge = marked(2, Long);
    huge.header = fixture::make_header(9000, 220000);
    huge.header.Duplex = CUPS_TRUE;
    huge.rows.assign(huge.header.cupsBytesPerLine * 2, 0);
    proc::Options o = job(fixture::raster_bytes({marked(1, Long), huge}));
    o.address_space_limit = 200u << 20;
    proc::Result r = run_filter("veldprintd", o);
    EXPECT_EQ(r.status, 0) << r.err;
    Output out = read_output(r.out);
    EXPECT_TRUE(out.problems.empty());
    ASSERT_EQ(out.pages.size(), 2u);
    EXPECT_EQ(out.pages[0].height, 6872u);  // page 2 first, cut to the printable length
    EXPECT_EQ(out.pages[1].height, 300u);
}

// Noise does not compress: its documents outgrow the page image and still
// arrive whole.
TEST(Duplex, NoisePagesInADuplexJob)
{
    std::vector<fixture::Page> pages;
    for (unsigned n = 1; n <= 2; n++) {
        pages.push_back(fixture::make_page(4928, 7013, fixture::Pattern::Noise, 600, 600, n));
        pages.back().header.Duplex = CUPS_TRUE;
    }
    proc::Result r = run_filter("veldprintd", job(fixture::raster_bytes(pages)));
    ASSERT_EQ(r.status, 0);
    Output out = read_output(r.out);
    ASSERT_TRUE(out.problems.empty()) << out.problems[0];
    ASSERT_EQ(out.pages.size(), 2u);
    EXPECT_GT(out.stream.docs[0].size, 616u * 7013 + 2048);
    EXPECT_TRUE(out.pages[0].bits == expected_bitmap(pages[1], 4928, 7013, false).bits);
    EXPECT_TRUE(out.pages[1].bits == expected_bitmap(pages[0], 4928, 7013, false).bits);
}

// Zeroes the bytes that may rightly differ between the two programs: every
// time record, and the duplex record (which the streaming filter writes
// before it has read the page's settings).
std::vector<uint8_t> without_time_and_duplex(std::vector<uint8_t> bytes)
{
    oakt::Stream s = oakt::parse(bytes.data(), bytes.size());
    for (const oakt::Document &d : s.docs)
        for (const oakt::Record &r : d.records)
            if (r.type == oakt::format::Time::type.number() || r.type == oakt::format::Duplex::type.number())
                std::fill(bytes.begin() + (long)r.offset + 12,
                          bytes.begin() + (long)r.offset + 12 + (long)r.payload.size(), 0);
    return bytes;
}

TEST(Duplex, SimplexJobsMatchTheStreamingFilterByteForByte)
{
    std::vector<fixture::Page> pages = {
        fixture::make_page(4956, 7014, fixture::Pattern::Text, 600, 600, 1),
        fixture::make_page(5100, 6600, fixture::Pattern::Noise, 600, 600, 2),
        fixture::make_page(2480, 3508, fixture::Pattern::Marks, 300, 300, 3),
    };
    pages[2].header.cupsInteger[0] = 1;
    std::vector<uint8_t> raster = fixture::raster_bytes(pages);
    proc::Result a = run_filter("veldprint", job(raster));
    proc::Result b = run_filter("veldprintd", job(raster));
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(a.err, b.err);
    ASSERT_EQ(a.out.size(), b.out.size());
    EXPECT_TRUE(without_time_and_duplex(a.out) == without_time_and_duplex(b.out));
}

}  // namespace
