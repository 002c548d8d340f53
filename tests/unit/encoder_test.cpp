// The page encoder: page records, bands as JBIG images decoded back with
// libjbig, mirroring, clipping, and rows that come short, long or never.
#include <gtest/gtest.h>

#include <random>

extern "C" {
#include <jbig.h>
}

#include "bytes.h"
#include "jobs.h"
#include "oaktread.h"
#include "page_encoder.h"

namespace {

namespace fmt = oakt::format;
using jobs::Page;
using veld::PageSettings;

// A one-page streaming job; its document parsed back and checked.
struct Encoded {
    Bytes stream;
    oakt::Document doc;
};

Encoded encode(const Page &page)
{
    jobs::Outcome out = jobs::run_to_memory(jobs::Job{veld::JobRule::Streaming, {page}});
    EXPECT_TRUE(out.status.ok());
    Encoded e;
    e.stream = out.stream;
    oakt::Stream s = oakt::parse(out.stream.data(), out.stream.size());
    EXPECT_TRUE(s.problems.empty()) << jobs::first_problem(s.problems);
    auto problems = oakt::check(out.stream.data(), out.stream.size(), true);
    EXPECT_TRUE(problems.empty()) << jobs::first_problem(problems);
    EXPECT_EQ(s.docs.size(), 1u);
    if (!s.docs.empty())
        e.doc = s.docs[0];
    return e;
}

Bytes render(const oakt::Document &d)
{
    oakt::Bitmap page;
    std::string err;
    EXPECT_TRUE(oakt::render_page(d, page, err)) << err;
    return page.bits;
}

// libjbig's decoder on one band's image: its rows, or nothing.
Bytes decode_band(const Bytes &bie, unsigned long &width, unsigned long &height)
{
    jbg_dec_state state;
    jbg_dec_init(&state);
    size_t used = 0;
    int rc = jbg_dec_in(&state, const_cast<unsigned char *>(bie.data()), bie.size(), &used);
    Bytes rows;
    EXPECT_EQ(rc, JBG_EOK) << jbg_strerror(rc);
    if (rc == JBG_EOK) {
        width = jbg_dec_getwidth(&state);
        height = jbg_dec_getheight(&state);
        const unsigned char *image = jbg_dec_getimage(&state, 0);
        rows.assign(image, image + jbg_dec_getsize(&state));
    }
    jbg_dec_free(&state);
    return rows;
}

// The page set-up records and the end records of a page without rows,
// byte for byte.
TEST(PageRecords, EveryFieldOfAnEmptyPage)
{
    struct Case {
        bool duplex;
        uint32_t copies_duplex;
    } const cases[] = {{true, 0}, {false, 0xFFFFFFFFu}};
    for (const Case &c : cases) {
        PageSettings s = jobs::page(32, 0);
        s.duplex = c.duplex;
        s.copies = 3;
        s.media_type = 0x105;  // only the low byte reaches the printer
        s.density = 4;
        s.paper_code = 1;
        Encoded e = encode(Page{s, {}});
        ASSERT_EQ(e.stream.size(), 256u + 256u + 32u + 16u);
        // 32 pixels at 600 dpi are 64/1200 inch: (9920 - 64) / 2 + 200 = 5128.
        const Bytes zero_to_15 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        Bytes image_plane = cat({le32(5128), le32(236), le32(32), le32(0), le32(600), le32(600), le32(1), zero_to_15});
        Bytes media = cat({{0x05, 4, 0, 0}, {0}, Bytes(63, ' ')});
        Bytes expected =
            cat({record(fmt::StartPage::type), record(fmt::Source::type, le32(7)), record(fmt::Media::type, media),
                 record(fmt::Copies::type, cat({le32(3), le32(c.copies_duplex)})),
                 record(fmt::Paper::type, cat({le32(1), le32(64), le32(0), le32(0)})),
                 record(fmt::ImageMono::type, image_plane), record(fmt::StartImage::type), record(fmt::EndImage::type),
                 record(fmt::EndPage::type, le16(0))});
        EXPECT_EQ(slice(e.stream, 256, expected.size()), expected) << c.duplex;
        EXPECT_EQ(slice(e.stream, 256 + expected.size(), 16), record(fmt::EndDoc::type));
    }
}

// Bands of 256 rows, each a JBIG image that libjbig decodes back to the
// rows it was made of; its header carries the printer's options byte for
// byte, its sizes turned little-endian, and its data is padded to 16.
TEST(Bands, LibjbigImagesOf256Rows)
{
    struct Case {
        int w, h;
        std::vector<uint32_t> rows;
    } const cases[] = {
        {64, 1, {1}}, {64, 255, {255}}, {64, 256, {256}}, {64, 257, {256, 1}}, {96, 1000, {256, 256, 256, 232}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Page page = jobs::noise_page(jobs::page(c.w, c.h), (unsigned)c.h);
        Encoded e = encode(page);
        const oakt::Document &d = e.doc;
        ASSERT_EQ(d.bands.size(), c.rows.size());
        size_t bpl = (size_t)c.w / 8;
        for (size_t i = 0; i < c.rows.size(); i++) {
            const oakt::Band &band = d.bands[i];
            EXPECT_EQ(band.y, 256 * i);
            EXPECT_EQ(band.xd, (uint32_t)c.w);
            EXPECT_EQ(band.yd, c.rows[i]);
            EXPECT_EQ(band.l0, c.rows[i]);
            unsigned long width = 0, height = 0;
            Bytes decoded = decode_band(band.bie, width, height);
            EXPECT_EQ(width, (unsigned long)c.w);
            EXPECT_EQ(height, c.rows[i]);
            EXPECT_EQ(decoded, slice(page.rows, 256 * i * bpl, c.rows[i] * bpl));
            for (const oakt::Record &r : d.records)
                if (r.offset == band.record_offset) {
                    // DL 0, D 0, P 1, fill 0; the sizes little-endian; MX 16, MY 0,
                    // order ILEAVE | SMID, options LRLTWO | TPDON | TPBON.
                    EXPECT_EQ(
                        slice(r.payload, 0, 20),
                        cat({{0, 0, 1, 0}, le32((uint32_t)c.w), le32(c.rows[i]), le32(c.rows[i]), {0x10, 0, 3, 0x58}}));
                    EXPECT_EQ(r.padlen, (r.datalen + 15) & ~15u);
                    EXPECT_EQ(slice(e.stream, r.data_offset + r.datalen, r.padlen - r.datalen),
                              pad(r.padlen - r.datalen));
                }
        }
        EXPECT_EQ(render(d), page.rows);
    }
}

// A band whose data is 17 bytes long gets 15 pad bytes, without the final "_".
TEST(Bands, SeventeenDataBytesGetFifteenPadBytes)
{
    // Small, nearly white bitmaps until one compresses to 17 bytes.
    for (int h = 1; h <= 16; h++)
        for (unsigned seed = 0; seed < 200; seed++) {
            std::mt19937 rng(seed);
            Page page{jobs::page(32, h), Bytes(4 * (size_t)h, 0)};
            for (unsigned i = 0; i < seed % 5; i++)
                page.rows[rng() % page.rows.size()] = (uint8_t)rng();
            Encoded e = encode(page);
            for (const oakt::Record &r : e.doc.records)
                if (r.type == fmt::ImageData::type.number() && r.datalen == 17) {
                    EXPECT_EQ(r.padlen, 32u);
                    EXPECT_EQ(slice(e.stream, r.data_offset + 17, 15), text("PAD_PAD_PAD_PAD"));
                    EXPECT_EQ(slice(e.stream, r.data_offset + 32, 4), text("OAKT"));
                    EXPECT_EQ(render(e.doc), page.rows);
                    return;
                }
        }
    FAIL() << "no bitmap gave 17 data bytes";
}

// Every row reversed left to right over the whole image row (a multiple of
// 32 pixels): the white filler of a narrower raster ends up on the left.
TEST(Mirroring, RowsAreReversedBitForBit)
{
    struct Case {
        int width;
        Bytes in, out;
    } const cases[] = {
        {32, {0xC0, 0x00, 0x00, 0x01}, {0x80, 0x00, 0x00, 0x03}},
        {32, {0xF0, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x0F}},
        {24, {0x00, 0x01, 0x00}, {0x00, 0x00, 0x80, 0x00}},  // three bytes per row
        {8, {0x01}, {0x00, 0x00, 0x00, 0x80}},
        {40, {0x80, 0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        PageSettings s = jobs::page(c.width, 1);
        s.mirror = true;
        EXPECT_EQ(render(encode(Page{s, c.in}).doc), c.out);
        s.mirror = false;
        Bytes plain = c.in;
        plain.resize(c.out.size(), 0);
        EXPECT_EQ(render(encode(Page{s, c.in}).doc), plain);
    }
}

// Noise over two bands, odd bytes per row: each decoded row is the raster
// row reversed over the image width.
TEST(Mirroring, OddBytesPerRowRoundTrip)
{
    for (int w : {24, 37, 4800}) {
        SCOPED_TRACE(w);
        PageSettings s = jobs::page(w, 300);
        s.mirror = true;
        Page page = jobs::noise_page(s, 3);
        EXPECT_EQ(render(encode(page).doc), jobs::expected_image(page));
    }
}

// A clipped page keeps the top-left part of the page image; the paper
// record and the offsets describe the kept size.
TEST(Clipping, KeepsTheTopLeftPart)
{
    Page page = jobs::noise_page(jobs::page(5100, 7040), 11);
    Encoded e = encode(page);
    const oakt::Document &d = e.doc;
    EXPECT_EQ(d.width, 4832u);
    EXPECT_EQ(d.height, 6872u);
    EXPECT_EQ(d.w1200, 4832u * 2);
    EXPECT_EQ(d.h1200, 6872u * 2);
    EXPECT_EQ(d.offset_left, 328u);
    Bytes decoded = render(d);
    ASSERT_EQ(decoded.size(), 604u * 6872u);
    for (size_t y = 0; y < 6872; y++)
        ASSERT_EQ(slice(decoded, y * 604, 604), slice(page.rows, y * 638, 604)) << "row " << y;
}

// Rows that never came are white; rows past the printable length are
// dropped; the encoder still takes all of them.
TEST(Rows, MissingAndExtraRows)
{
    struct Case {
        int w, h, sent;
        uint32_t kept;
    } const cases[] = {
        {64, 300, 100, 300},     // the rest of the page white
        {64, 300, 0, 300},       // a page of no rows at all
        {64, 7100, 7100, 6872},  // taller than the printable length
        {64, 7100, 7000, 6872},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << " rows, " << c.sent << " sent");
        Page page = jobs::noise_page(jobs::page(c.w, c.h), 5, c.sent);
        Encoded e = encode(page);
        EXPECT_EQ(e.doc.height, c.kept);
        Bytes decoded = render(e.doc);
        EXPECT_EQ(decoded, jobs::expected_image(page));
        EXPECT_EQ(decoded.size(), c.kept * 8u);
        if ((uint32_t)c.sent < c.kept) {
            EXPECT_EQ(slice(decoded, (size_t)c.sent * 8, (c.kept - (size_t)c.sent) * 8),
                      Bytes((c.kept - (size_t)c.sent) * 8, 0));
        }
    }
}

// add_row with a row longer than the raster's bytes per line takes its
// first bytes_per_line bytes; a shorter one is made up with white.
TEST(Rows, AddRowOfAnotherLength)
{
    veld::Document doc;
    veld::DocumentSink sink(doc);
    PageSettings s = jobs::page(48, 3);  // 6 bytes per line, 8 per image row
    veld::PageEncoder encoder(s, sink);
    ASSERT_TRUE(encoder.reserve().ok());
    ASSERT_TRUE(encoder.write_page_start().ok());
    Bytes long_row(12, 0xFF), short_row = {0xAA, 0x55};
    Bytes exact = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(encoder.add_row(long_row.data(), long_row.size()).ok());
    ASSERT_TRUE(encoder.add_row(short_row.data(), short_row.size()).ok());
    ASSERT_TRUE(encoder.add_row(exact.data(), exact.size()).ok());
    ASSERT_TRUE(encoder.finish().ok());
    EXPECT_EQ(encoder.rows_received(), 3);

    // The page section between a document start and end, read back.
    veld::Document whole;
    veld::DocumentSink out(whole);
    ASSERT_TRUE(veld::write_document_start(out, jobs::FixedInstant, veld::DuplexRecord()).ok());
    Bytes section = bytes_of(doc);
    ASSERT_TRUE(out.write(section.data(), section.size(), veld::PayloadStep).ok());
    ASSERT_TRUE(veld::write_document_end(out).ok());
    Bytes stream = bytes_of(whole);
    oakt::Printout p = oakt::read_printout(stream.data(), stream.size());
    ASSERT_TRUE(p.problems.empty()) << jobs::first_problem(p.problems);
    ASSERT_EQ(p.pages.size(), 1u);
    EXPECT_EQ(p.pages[0].bits, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,  //
                                      0xAA, 0x55, 0,    0,    0,    0,    0, 0,  //
                                      1,    2,    3,    4,    5,    6,    0, 0}));
}

}  // namespace
