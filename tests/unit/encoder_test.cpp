// The band encoder and the printable-area clipping, called directly.
#include <gtest/gtest.h>

#include <random>

extern "C" {
#include <jbig.h>
}

#include "bytes.h"
#include "encode/encode.h"
#include "frame/settings.h"
#include "oaktread.h"

namespace {

// Job settings of a plain page at a resolution, as StartPage leaves them.
void set_page(int w, int h, int resx = 600, int resy = 600)
{
    ResX = resx;
    ResY = resy;
    PageWidth = w;
    PageHeight = h;
    PaperCode = 9;
    Copies = 1;
    SourceCode = 7;
    DensityLevel = 2;
    MediaCode = 0;
    Mirror = 0;
    Duplex = 0;
}

// A bitmap of w x h with random bits.
Bytes noise(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b((size_t)(w + 7) / 8 * h);
    for (auto &x : b)
        x = (uint8_t)rng();
    return b;
}

// What libjbig itself makes of a band with the printer's settings.
Bytes reference_band(const uint8_t *rows, int w, int lines)
{
    Bytes out;
    unsigned char *planes[1] = {const_cast<unsigned char *>(rows)};
    jbg_enc_state se;
    jbg_enc_init(&se, w, lines, 1, planes,
                 [](unsigned char *start, size_t len, void *file) {
                     auto *o = static_cast<Bytes *>(file);
                     o->insert(o->end(), start, start + len);
                 },
                 &out);
    jbg_enc_options(&se, JBG_ILEAVE | JBG_SMID, JBG_DELAY_AT | JBG_LRLTWO | JBG_TPDON | JBG_TPBON, lines, 16, 0);
    jbg_enc_out(&se);
    jbg_enc_free(&se);
    return out;
}

// The page section of a bitmap, from the memory entry.
Bytes encode_mem(Bytes bitmap, int w, int h)
{
    DocImage doc;
    int n = pbm_page_mem(bitmap.data(), w, h, doc);
    EXPECT_EQ((size_t)n, doc.size());
    return Bytes(doc.data(), doc.data() + doc.size());
}

// The page section wrapped into a whole document, parsed back.
oakt::Document parse_section(const Bytes &section)
{
    DocImage doc;
    start_doc_mem(doc);
    doc.append(section.data(), section.size());
    end_doc_mem(doc);
    oakt::Stream s = oakt::parse(doc.data(), doc.size());
    EXPECT_TRUE(s.problems.empty());
    auto problems = oakt::check(doc.data(), doc.size(), true);
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0]);
    return s.docs.empty() ? oakt::Document() : s.docs[0];
}

TEST(Encoder, PageRecordsOfAnEmptyImage)
{
    set_page(32, 0);
    Duplex = 1;
    Copies = 3;
    MediaCode = 0x105;  // only the low byte reaches the printer
    DensityLevel = 4;
    PaperCode = 1;
    Bytes image_plane = cat({le32(204 + (9920 - 9912) / 2 - 4), le32(236), le32(32), le32(0), le32(600), le32(600),
                             le32(1), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}});
    Bytes media = cat({{0x05, 4, 0, 0}, {0}, Bytes(63, ' ')});
    Bytes expected = cat({record(OAK_TYPE_START_PAGE), record(OAK_TYPE_SOURCE, le32(7)), record(OAK_TYPE_MEDIA, media),
                          record(OAK_TYPE_COPIES, cat({le32(3), le32(0)})),
                          record(OAK_TYPE_PAPER, cat({le32(1), le32(64), le32(0), le32(0)})),
                          record(OAK_TYPE_IMAGE_MONO, image_plane), record(OAK_TYPE_START_IMAGE),
                          record(OAK_TYPE_END_IMAGE), record(OAK_TYPE_END_PAGE, le16(0))});
    // 32 pixels at 600 dpi are 64/1200 inch: (9920 - 64) / 2 + 200 = 5128.
    image_plane = cat({le32(5128), Bytes(image_plane.begin() + 4, image_plane.end())});
    expected = cat({record(OAK_TYPE_START_PAGE), record(OAK_TYPE_SOURCE, le32(7)), record(OAK_TYPE_MEDIA, media),
                    record(OAK_TYPE_COPIES, cat({le32(3), le32(0)})),
                    record(OAK_TYPE_PAPER, cat({le32(1), le32(64), le32(0), le32(0)})),
                    record(OAK_TYPE_IMAGE_MONO, image_plane), record(OAK_TYPE_START_IMAGE),
                    record(OAK_TYPE_END_IMAGE), record(OAK_TYPE_END_PAGE, le16(0))});
    EXPECT_EQ(encode_mem({}, 32, 0), expected);
}

TEST(Encoder, LeftOffsetAndCopiesDuplex)
{
    struct Case {
        int page_width, resx, offset;
    } cases[] = {{4956, 600, 204}, {4832, 600, 328}, {5100, 600, 60}, {10201, 1200, 60}, {5600, 600, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page_width);
        set_page(c.page_width, 0, c.resx, c.resx);
        encode_mem({}, 32, 0);
        EXPECT_EQ(ImgOffsetLeft, c.offset);
        EXPECT_EQ(ImgOffsetTop, 236);
    }
    for (int duplex : {0, 1}) {
        set_page(32, 0);
        Duplex = duplex;
        oakt::Document d = parse_section(encode_mem({}, 32, 0));
        EXPECT_EQ(d.copies_duplex, duplex ? 0u : 0xFFFFFFFFu);
    }
}

// Bands of 256 rows, each exactly what libjbig makes of those rows, framed
// with its header turned little-endian and its data padded to 16.
TEST(Encoder, BandsAreLibjbigImagesOf256Rows)
{
    struct Case {
        int w, h;
        std::vector<int> rows;
    } cases[] = {{64, 1, {1}}, {64, 255, {255}}, {64, 256, {256}}, {64, 257, {256, 1}},
                 {96, 1000, {256, 256, 256, 232}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.h);
        set_page(c.w, c.h);
        Bytes bitmap = noise(c.w, c.h, (unsigned)c.h);
        Bytes section = encode_mem(bitmap, c.w, c.h);
        oakt::Document d = parse_section(section);
        ASSERT_EQ(d.bands.size(), c.rows.size());
        size_t bpl = (size_t)c.w / 8;
        for (size_t i = 0; i < c.rows.size(); i++) {
            const oakt::Band &band = d.bands[i];
            EXPECT_EQ(band.y, 256 * i);
            EXPECT_EQ(band.xd, (uint32_t)c.w);
            EXPECT_EQ(band.yd, (uint32_t)c.rows[i]);
            EXPECT_EQ(band.l0, (uint32_t)c.rows[i]);
            Bytes ref = reference_band(bitmap.data() + 256 * i * bpl, c.w, c.rows[i]);
            EXPECT_EQ(band.bie, ref);
            // The record's 20 header bytes: options as JBIG has them, sizes little-endian.
            for (const oakt::Record &r : d.records)
                if (r.offset == band.record_offset) {
                    EXPECT_EQ(Bytes(r.payload.begin(), r.payload.begin() + 20),
                              cat({{0, 0, 1, 0}, le32(c.w), le32(c.rows[i]), le32(c.rows[i]), {0x10, 0, 3, 0x58}}));
                    EXPECT_EQ(r.datalen, ref.size() - 20);
                    EXPECT_EQ(r.padlen, (r.datalen + 15) & ~15u);
                    Bytes after(section.begin() + (r.data_offset - 256) + r.datalen,
                                section.begin() + (r.data_offset - 256) + r.padlen);
                    EXPECT_EQ(after, text(std::string("PAD_PAD_PAD_PAD_").substr(0, r.padlen - r.datalen)));
                }
        }
        oakt::Bitmap decoded;
        std::string err;
        ASSERT_TRUE(oakt::render_page(d, decoded, err)) << err;
        EXPECT_EQ(decoded.bits, bitmap);
    }
}

// A band whose data is 17 bytes long gets 15 pad bytes, without the final "_".
TEST(Encoder, SeventeenDataBytesGetFifteenPadBytes)
{
    // Small, nearly white bitmaps until one compresses to 17 bytes.
    for (int h = 1; h <= 16; h++)
        for (unsigned seed = 0; seed < 200; seed++) {
            set_page(32, h);
            std::mt19937 rng(seed);
            Bytes bitmap(4 * (size_t)h, 0);
            for (unsigned i = 0; i < seed % 5; i++)
                bitmap[rng() % bitmap.size()] = (uint8_t)rng();
            Bytes section = encode_mem(bitmap, 32, h);
            oakt::Document d = parse_section(section);
            for (const oakt::Record &r : d.records)
                if (r.type == OAK_TYPE_IMAGE_DATA && r.datalen == 17) {
                    EXPECT_EQ(r.padlen, 32u);
                    size_t at = r.data_offset - 256 + 17;
                    EXPECT_EQ(Bytes(section.begin() + at, section.begin() + at + 15), text("PAD_PAD_PAD_PAD"));
                    return;
                }
        }
    FAIL() << "no bitmap gave 17 data bytes";
}

TEST(Encoder, StreamAndMemoryEntriesWriteTheSameBytes)
{
    for (int mirror : {0, 1}) {
        set_page(4960, 600);
        Mirror = mirror;
        Bytes bitmap = noise(4960, 600, 9);
        Bytes copy = bitmap;
        Bytes mem = encode_mem(bitmap, 4960, 600);
        MemStream ms;
        EXPECT_EQ(pbm_page(copy.data(), 4960, 600, ms.fp), 0);
        EXPECT_EQ(ms.bytes(), mem);
    }
    Mirror = 0;
}

TEST(Mirroring, RowsAreReversedBitForBit)
{
    struct Case {
        Bytes in, out;
    } cases[] = {{{0xC0, 0x00, 0x00, 0x01}, {0x80, 0x00, 0x00, 0x03}},
                 {{0xF0, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x0F}},
                 {{0x00, 0x01, 0x00}, {0x00, 0x80, 0x00}},
                 {{0x01}, {0x80}}};
    for (Case c : cases) {
        mirror_bytes(c.in.data(), (int)c.in.size(), Mirror1);
        EXPECT_EQ(c.in, c.out);
    }
    EXPECT_EQ(Mirror1[0x01], 0x80);
    EXPECT_EQ(Mirror1[0x03], 0xC0);
}

// Mirroring with an odd number of bytes per row: each decoded row is the
// input row reversed over all its bpl * 8 pixels; the caller's bitmap ends
// up mirrored too.
TEST(Mirroring, OddBytesPerRowRoundTrip)
{
    const int w = 24, h = 300;
    set_page(w, h);
    Mirror = 1;
    Bytes bitmap = noise(w, h, 3);
    Bytes encoded_from = bitmap;
    oakt::Document d = parse_section(encode_mem(encoded_from, w, h));
    Mirror = 0;
    Bytes expected = bitmap;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            bool bit = bitmap[y * 3 + x / 8] & (0x80 >> (x % 8));
            int mx = w - 1 - x;
            expected[y * 3 + mx / 8] = (uint8_t)((expected[y * 3 + mx / 8] & ~(0x80 >> (mx % 8))) |
                                                 (bit ? 0x80 >> (mx % 8) : 0));
        }
    oakt::Bitmap decoded;
    std::string err;
    ASSERT_TRUE(oakt::render_page(d, decoded, err)) << err;
    EXPECT_EQ(decoded.bits, expected);
}

TEST(Chain, OutputIsCollectedIn64KiBNodes)
{
    struct Case {
        size_t data;
        std::vector<size_t> nodes;
    } cases[] = {{0, {20, 0}}, {17, {20, 17}}, {65535, {20, 65535}}, {65536, {20, 65536, 0}},
                 {131072 + 5, {20, 65536, 65536, 5}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        BIE_CHAIN *chain = nullptr;
        Bytes bih(20, 1), data(c.data);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (uint8_t)(i * 31);
        output_jbig(bih.data(), bih.size(), &chain);
        // Delivered in uneven pieces, as the encoder does.
        for (size_t at = 0; at < data.size();) {
            size_t n = std::min<size_t>(data.size() - at, 1000 + at % 4093);
            output_jbig(data.data() + at, n, &chain);
            at += n;
        }
        output_jbig(data.data(), 0, &chain);
        std::vector<size_t> nodes;
        Bytes collected;
        for (BIE_CHAIN *n = chain; n; n = n->next) {
            nodes.push_back(n->len);
            if (n != chain)
                collected.insert(collected.end(), n->data, n->data + n->len);
        }
        EXPECT_EQ(nodes, c.nodes);
        EXPECT_EQ(collected, data);
        EXPECT_EQ(Bytes(chain->data, chain->data + 20), bih);
        free_chain(chain);
    }
    free_chain(nullptr);
}

TEST(ChainDeathTest, FirstChunkMustBeTheHeader)
{
    Bytes b(19);
    BIE_CHAIN *chain = nullptr;
    EXPECT_EXIT(output_jbig(b.data(), b.size(), &chain), testing::ExitedWithCode(1),
                "^First chunk must be BIH and 20 bytes long\n$");
}

// Printable sizes and the kept image for the sizes the printer meets.
TEST(Clipping, PlanForCommonSizes)
{
    struct Case {
        int resx, resy, w, h;
        int maxW, maxH, margin;
        bool clipped;
        int keptW, keptH, bpl;
    } cases[] = {
        {300, 300, 2560, 3300, 2478, 3506, 70, true, 2432, 3300, 304},
        {600, 600, 5120, 6600, 4956, 7013, 141, true, 4832, 6600, 604},
        {600, 600, 4960, 7016, 4956, 7013, 141, true, 4832, 6872, 604},
        {600, 600, 4960, 7014, 4956, 7013, 141, true, 4832, 6872, 604},
        {600, 600, 4928, 7013, 4956, 7013, 0, false, 4928, 7013, 616},
        {600, 600, 4928, 7014, 4956, 7013, 141, true, 4928, 6872, 616},
        {600, 600, 4956 / 32 * 32, 7013, 4956, 7013, 0, false, 4928, 7013, 616},
        {1200, 1200, 9920, 14032, 9912, 14027, 283, true, 9632, 13744, 1204},
        {600, 1200, 4960, 7016, 4956, 14027, 283, true, 4704, 7016, 588},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.resx << "x" << c.resy << " " << c.w << "x" << c.h);
        ClipPlan p = plan_clip(c.resx, c.resy, c.w, c.h);
        EXPECT_EQ(p.maxPrintW, c.maxW);
        EXPECT_EQ(p.maxPrintH, c.maxH);
        EXPECT_EQ(p.clipped, c.clipped);
        if (c.clipped) {
            EXPECT_EQ(p.margin, c.margin);
        }
        EXPECT_EQ(p.w, c.keptW);
        EXPECT_EQ(p.h, c.keptH);
        EXPECT_EQ(p.bpl, c.bpl);
    }
}

// A clipped page keeps the top-left part of the page image; the paper record
// and the offsets describe the kept size.
TEST(Clipping, KeepsTheTopLeftPart)
{
    const int w = 5120, h = 7040, bpl = 640;
    set_page(5100, h);
    Bytes image = noise(w, h, 11);
    Bytes original = image;
    DocImage doc;
    int len = -1;
    EXPECT_EQ(pbm_pages_mem(image.data(), w, bpl, h, doc, &len), 0);
    EXPECT_EQ((size_t)len, doc.size());
    EXPECT_EQ(PageWidth, 4832);
    EXPECT_EQ(PageHeight, 6872);
    oakt::Document d = parse_section(Bytes(doc.data(), doc.data() + doc.size()));
    EXPECT_EQ(d.width, 4832u);
    EXPECT_EQ(d.height, 6872u);
    EXPECT_EQ(d.w1200, 4832u * 2);
    EXPECT_EQ(d.h1200, 6872u * 2);
    EXPECT_EQ(d.offset_left, 328u);
    oakt::Bitmap decoded;
    std::string err;
    ASSERT_TRUE(oakt::render_page(d, decoded, err)) << err;
    for (int y = 0; y < 6872; y += 97)
        ASSERT_EQ(Bytes(decoded.bits.begin() + y * 604, decoded.bits.begin() + y * 604 + 604),
                  Bytes(original.begin() + y * bpl, original.begin() + y * bpl + 604))
            << "row " << y;
}

}  // namespace
