// The stream reader against streams built byte by byte here, with bands from the real JBIG encoder.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <jbig.h>
}

#include "oaktread.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Record type numbers, stated here apart from the reader's table and the
// encoder's, so that a wrong number in either fails these tests.
namespace type {
// Each enumerator is the 32-bit type word written at byte 8 of a record header; Built::record
// writes it and Built::offset looks records up by it.
enum : uint32_t {
    Filename = 10,
    EndDoc = 11,
    Time = 12,
    Other = 13,
    Duplex = 15,
    StartPage = 20,
    StartImage = 21,
    EndImage = 23,
    EndPage = 24,
    Source = 40,
    Media = 41,
    Copies = 42,
    Paper = 43,
    ImageMono = 51,
    ImageData = 60,
};
}  // namespace type

// The sample page: 48 pixels wide, two bands of 256 and 44 rows.
constexpr uint32_t kWidth = 48, kHeight = 300;
// Each 48-pixel row packs into 6 bytes. A header is the "OAKT" magic, the length and the type, 4
// bytes each. An IMAGE_DATA record is always 64 bytes long: its 44-byte payload plus 12 is 56,
// which rounds up to 64.
constexpr size_t kStride = kWidth / 8;
constexpr size_t kHeader = 12, kBandRecord = 64;

// Appends a little-endian value of n bytes.
void put(Bytes &b, uint32_t v, size_t n = 4)
{
    // The low byte goes first: v = 0x1234 with n = 2 appends 0x34, then 0x12.
    for (size_t i = 0; i < n; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Appends a text field of n bytes: the text, then fill bytes.
void put_text(Bytes &b, const std::string &text, size_t n, uint8_t fill = 0)
{
    b.insert(b.end(), text.begin(), text.end());
    // The fill count is n minus the text length, so the field is exactly n bytes whenever the text
    // fits.
    b.insert(b.end(), n - text.size(), fill);
}

// Appends the first n bytes of "PAD_PAD_PAD_PAD_".
void put_pad(Bytes &b, size_t n)
{
    // The string constructor takes the first n characters, so n must be at most 16. Record and
    // band pads are always 0 to 15 bytes.
    put_text(b, std::string("PAD_PAD_PAD_PAD_", n), n);
}

// Overwrites a little-endian value of n bytes at off.
void poke(Bytes &b, size_t off, uint32_t v, size_t n)
{
    // at() throws std::out_of_range instead of writing past the end, so a damage that misses the
    // buffer fails the test loudly.
    for (size_t i = 0; i < n; ++i)
        b.at(off + i) = uint8_t(v >> (8 * i));
}

// Reads a little-endian 32-bit value at off.
uint32_t peek32(const Bytes &b, size_t off)
{
    // b.at() gives a uint8_t promoted to int. The top byte is cast before its 24-bit shift so a
    // value of 128 or more cannot overflow int.
    return b.at(off) | b.at(off + 1) << 8 | b.at(off + 2) << 16 | uint32_t(b.at(off + 3)) << 24;
}

// JBIG encoder output callback: appends to a byte vector.
void collect(unsigned char *start, size_t len, void *out)
{
    static_cast<Bytes *>(out)->insert(static_cast<Bytes *>(out)->end(), start, start + len);
}

// Encodes rows of the sample width as one JBIG image entity with the printer's band settings.
Bytes encode_band(const uint8_t *rows, uint32_t n)
{
    // The encoder takes non-const plane pointers, so it gets a private copy of the n rows, not the
    // shared page bits.
    Bytes plane(rows, rows + n * kStride), bie;
    unsigned char *planes[1] = {plane.data()};
    jbg_enc_state se;
    // There is one bit plane, and every chunk the encoder emits is appended to bie through
    // collect.
    jbg_enc_init(&se, kWidth, n, 1, planes, collect, &bie);
    // L0 is set to n, so each band is one stripe. This is why the second band reports l0 44, equal
    // to its 44 rows.
    jbg_enc_options(&se, JBG_ILEAVE | JBG_SMID, JBG_DELAY_AT | JBG_LRLTWO | JBG_TPDON | JBG_TPBON, n, 16, 0);
    jbg_enc_out(&se);
    jbg_enc_free(&se);
    return bie;
}

// The sample page's pixels: stripes, a diagonal and scattered dots, so no band is trivial.
const Bytes &page_bits()
{
    // The page is built once on first use. The fixed seed makes every run and every comparison see
    // the same pixels.
    static const Bytes bits = [] {
        Bytes b(kStride * kHeight, 0);
        std::mt19937 rng(7);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                if (x == y % kWidth || (y / 16) % 3 == 0 || rng() % 9 == 0)
                    b[y * kStride + x / 8] |= 0x80 >> (x % 8);
        return b;
    }();
    return bits;
}

// A stream under construction that remembers where each record starts.
struct Built {
    Bytes bytes;
    // Each entry is a record's type and its start offset in bytes, kept in the order the records
    // were appended.
    std::vector<std::pair<uint32_t, size_t>> records;
    // This is the size of the first document, which is also the start offset of the second.
    // sample() sets it.
    size_t first_doc_end = 0;

    // Offset of the nth record of a type.
    size_t offset(uint32_t type, int nth = 0) const
    {
        // nth counts down on each match of the type. With nth = 1, the first match sees 1, which
        // is not 0, and the second match returns.
        for (const auto &r : records)
            if (r.first == type && nth-- == 0)
                return r.second;
        // Lookups only ever name records the sample contains, so this throw marks a mistake in a
        // test table.
        throw std::out_of_range("no such record in the sample");
    }
    // Appends a record: header, payload, then "PAD_..." up to the next 16 bytes.
    void record(uint32_t type, const Bytes &payload = {})
    {
        records.emplace_back(type, bytes.size());
        // The length covers the 12-byte header plus the payload, rounded up to a multiple of 16. A
        // DUPLEX payload of 8 bytes gives (8 + 27) & ~15 = 32, and an empty payload gives 16.
        uint32_t len = (uint32_t(payload.size()) + 27) & ~15u;
        put_text(bytes, "OAKT", 4);
        put(bytes, len);
        put(bytes, type);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        // The pad is len minus the header and payload, always 0 to 15 bytes, cut from "PAD_...".
        put_pad(bytes, len - kHeader - payload.size());
    }
    // Appends an IMAGE_DATA record for a JBIG image entity, then its data and pad.
    void band(const Bytes &bie, uint32_t y)
    {
        // The first 20 bytes of a JBIG image entity are its header. Bytes 0 to 3 are copied as
        // they are. The three big-endian words at 4, 8 and 12 (width, height, L0) are stored
        // little-endian. Bytes 16 to 19 are copied as they are.
        Bytes p(bie.begin(), bie.begin() + 4);
        for (size_t word = 4; word < 16; word += 4)
            put(p, uint32_t(bie[word]) << 24 | bie[word + 1] << 16 | bie[word + 2] << 8 | bie[word + 3]);
        p.insert(p.end(), bie.begin() + 16, bie.begin() + 20);
        // The compressed data after the 20-byte header is rounded up to 16. For example, datalen
        // 37 gives padlen 48.
        uint32_t datalen = uint32_t(bie.size() - 20), padlen = (datalen + 15) & ~15u;
        // These fill payload offsets 20 to 43: datalen, padlen, a zero word, the band's first row,
        // 3 and a zero word. datalen() and the damage tables rely on these positions.
        for (uint32_t v : {datalen, padlen, 0u, y, 3u, 0u})
            put(p, v);
        record(type::ImageData, p);
        // The band data lies outside the record's own length. It follows the 64-byte record and is
        // padded separately.
        bytes.insert(bytes.end(), bie.begin() + 20, bie.end());
        put_pad(bytes, padlen - datalen);
    }
    // Appends the four records that open every document.
    void start_doc(uint32_t duplex, uint32_t short_edge)
    {
        // The payload sizes are 66, 48, 64 and 8 bytes, which give records of 80, 64, 80 and 32
        // bytes. So a document without a page is 256 bytes plus a 16-byte END_DOC, 272 in all.
        Bytes other, time, name, dup;
        put(other, 1, 2);
        put_text(other, "VELDRAN", 64);
        // The TIME payload is a 32-byte text, one 32-bit value and six 16-bit values, 48 bytes in
        // all. The fourth 16-bit value sits at payload offset 38.
        put_text(time, "Tue Mar  3 10:04:05 2026\n", 32);
        for (uint32_t v : {1772528645u})
            put(time, v);
        for (uint32_t v : {2026u, 2u, 3u, 10u, 4u, 5u})
            put(time, v, 2);
        put_text(name, "stdin", 64);
        put(dup, duplex);
        put(dup, short_edge);
        record(type::Other, other);
        record(type::Time, time);
        record(type::Filename, name);
        record(type::Duplex, dup);
    }
    // Appends the sample page: setup records, its bands, and the closing image and page records.
    void page()
    {
        // The MEDIA payload is four single bytes followed by a 64-byte field holding one NUL and
        // 63 spaces.
        Bytes source, media, copies, paper, plane, end_page;
        put(source, 7);
        for (uint32_t v : {2u, 3u, 0u, 0u})
            put(media, v, 1);
        put_text(media, std::string(1, '\0'), 64, ' ');
        for (uint32_t v : {3u, 0u})
            put(copies, v);
        for (uint32_t v : {9u, 9912u, 14028u, 0u})
            put(paper, v);
        // IMAGE_MONO holds left and top offsets, width, height, both resolutions and a bit count,
        // followed by 16 bytes counting 0 to 15.
        for (uint32_t v : {204u, 236u, kWidth, kHeight, 600u, 600u, 1u})
            put(plane, v);
        for (uint32_t i = 0; i < 16; ++i)
            put(plane, i, 1);
        put(end_page, 0, 2);
        record(type::StartPage);
        record(type::Source, source);
        record(type::Media, media);
        record(type::Copies, copies);
        record(type::Paper, paper);
        record(type::ImageMono, plane);
        record(type::StartImage);
        // Rows are cut into bands of 256: y = 0 takes 256 rows, and y = 256 takes min(256, 44) =
        // 44.
        for (uint32_t y = 0; y < kHeight; y += 256)
            band(encode_band(page_bits().data() + y * kStride, std::min(256u, kHeight - y)), y);
        record(type::EndImage);
        record(type::EndPage, end_page);
    }
};

// Two documents: a duplex page, then a document without a page section.
const Built &sample()
{
    // The sample is built once and shared. Every damaging test copies the bytes before changing
    // them.
    static const Built built = [] {
        Built b;
        // The first document is duplex and short-edge and holds the page. The second is simplex
        // and has only the four opening records and END_DOC.
        b.start_doc(1, 1);
        b.page();
        b.record(type::EndDoc);
        b.first_doc_end = b.bytes.size();
        b.start_doc(0, 0);
        b.record(type::EndDoc);
        return b;
    }();
    return built;
}

// Runs the full check over a byte vector.
std::vector<std::string> check_bytes(const Bytes &b)
{
    // An empty result means no violation was found.
    return oakt::check(b.data(), b.size());
}

// True when some violation is reported at offset and mentions fragment.
bool reported(const std::vector<std::string> &found, size_t offset, const std::string &fragment)
{
    // A report matches only if it begins with exactly "offset N: ", so a matching message at
    // another offset does not count.
    const std::string where = "offset " + std::to_string(offset) + ": ";
    for (const std::string &f : found)
        if (f.compare(0, where.size(), where) == 0 && f.find(fragment) != std::string::npos)
            return true;
    return false;
}

// All violations as one text for failure messages.
std::string joined(const std::vector<std::string> &found)
{
    std::string all;
    for (const std::string &f : found)
        all += "  " + f + "\n";
    return all;
}

// Offset of the band data after the nth IMAGE_DATA record.
size_t band_data(const Built &b, int nth)
{
    return b.offset(type::ImageData, nth) + kBandRecord;
}

// datalen of the nth IMAGE_DATA record.
uint32_t datalen(const Built &b, int nth)
{
    return peek32(b.bytes, b.offset(type::ImageData, nth) + kHeader + 20);
}

TEST(ValidStream, PassesEveryCheck)
{
    // The joined text is compared with the empty string so that a failure prints every violation.
    EXPECT_EQ(joined(check_bytes(sample().bytes)), "");
}

TEST(ValidStream, ParseReadsDocumentsAndFields)
{
    const Bytes &bytes = sample().bytes;
    oakt::Stream s = oakt::parse(bytes.data(), bytes.size());
    ASSERT_EQ(s.docs.size(), 2u);
    EXPECT_TRUE(s.problems.empty());
    const oakt::Document &page = s.docs[0];
    EXPECT_EQ(page.offset, 0u);
    EXPECT_EQ(page.size, sample().first_doc_end);
    EXPECT_EQ(s.docs[1].offset, sample().first_doc_end);
    // 256 bytes of opening records plus the 16-byte END_DOC.
    EXPECT_EQ(s.docs[1].size, 272u);
    EXPECT_FALSE(s.docs[1].has_page);
    EXPECT_TRUE(page.has_page);
    EXPECT_EQ((std::vector<uint32_t>{page.duplex, page.short_edge, page.source, page.media, page.density, page.copies,
                                     page.copies_duplex, page.paper, page.w1200, page.h1200, page.offset_left,
                                     page.offset_top, page.width, page.height, page.resx, page.resy}),
              (std::vector<uint32_t>{1, 1, 7, 2, 3, 3, 0, 9, 9912, 14028, 204, 236, kWidth, kHeight, 600, 600}));
    ASSERT_EQ(page.bands.size(), 2u);
    EXPECT_EQ(page.bands[1].record_offset, sample().offset(type::ImageData, 1));
    // The second band starts at row 256. Its height and L0 are both 44 because the encoder was
    // given l0 = n.
    EXPECT_EQ((std::vector<uint32_t>{page.bands[1].y, page.bands[1].xd, page.bands[1].yd, page.bands[1].l0}),
              (std::vector<uint32_t>{256, kWidth, 44, 44}));
}

TEST(ValidStream, RenderReturnsThePageBitmap)
{
    const Bytes &bytes = sample().bytes;
    oakt::Stream s = oakt::parse(bytes.data(), bytes.size());
    oakt::Bitmap page;
    std::string err;
    ASSERT_TRUE(oakt::render_page(s.docs[0], page, err)) << err;
    EXPECT_EQ(page.width, kWidth);
    EXPECT_EQ(page.height, kHeight);
    EXPECT_EQ(page.bits, page_bits());
    // The second document has no page section, so there is nothing to render.
    EXPECT_FALSE(oakt::render_page(s.docs[1], page, err));
}

TEST(ValidStream, ImageFilesShowOneBitsBlack)
{
    const Bytes &bytes = sample().bytes;
    oakt::Bitmap page;
    std::string err;
    ASSERT_TRUE(oakt::render_page(oakt::parse(bytes.data(), bytes.size()).docs[0], page, err)) << err;
    const std::string base = ::testing::TempDir() + "oakt-reader-test";
    ASSERT_TRUE(oakt::write_pbm(base + ".pbm", page));
    ASSERT_TRUE(oakt::write_png(base + ".png", page));

    std::ifstream pbm(base + ".pbm", std::ios::binary);
    // P4 is the header followed by the packed rows with 1 as black. Since 48 is a whole number of
    // bytes, the page bits serve unchanged as the body.
    std::string expected = "P4\n48 300\n" + std::string(page_bits().begin(), page_bits().end());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pbm), {}), expected);

    std::ifstream raw(base + ".png", std::ios::binary);
    std::string png_bytes(std::istreambuf_iterator<char>(raw), {});
    ASSERT_GT(png_bytes.size(), 26u);
    // In a PNG, the 8-byte signature, the IHDR length and tag, and the width and height put bit
    // depth at byte 24 and colour type at byte 25.
    EXPECT_EQ(png_bytes[24], 1) << "bit depth";
    EXPECT_EQ(png_bytes[25], 0) << "colour type gray";
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, (base + ".png").c_str()));
    // libpng's simplified API expands the 1-bit image to one 8-bit gray byte per pixel, so black
    // must read 0 and white 255.
    img.format = PNG_FORMAT_GRAY;
    Bytes gray(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, gray.data(), 0, nullptr));
    ASSERT_EQ(gray.size(), size_t(kWidth) * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            bool black = page_bits()[y * kStride + x / 8] & (0x80 >> (x % 8));
            ASSERT_EQ(gray[y * kWidth + x], black ? 0 : 255) << "pixel " << x << "," << y;
        }
}

// A damage done to the valid sample and where check must report it.
struct Damage {
    const char *name;
    // apply damages a copy of the sample and is given the intact Built for its offsets.
    size_t (*apply)(Bytes &, const Built &);  // returns the offset of the expected report
    const char *fragment;
};

const Damage kDamages[] = {
    {"BadMagic",
     [](Bytes &b, const Built &) -> size_t {
         // This changes the second byte of the very first magic.
         b[1] = 'X';
         return 0;
     },
     "bad magic"},
    {"LenTooLong",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::Duplex);
         // DUPLEX is written with length 32; 48 still fits in the stream but is not the length its
         // payload needs.
         poke(b, o + 4, 48, 4);
         return o;
     },
     "DUPLEX len 48, expected 32"},
    {"LenBelowHeader",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::Time);
         poke(b, o + 4, 8, 4);
         return o;
     },
     "shorter than a record header"},
    {"RecordPad",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::Other);
         // The OTHER payload is 66 bytes, and its record is 80, which leaves 2 pad bytes. This
         // changes the second of them.
         b[o + kHeader + 66 + 1] = 'X';
         return o;
     },
     "OTHER pad bytes"},
    {"BandPad",
     [](Bytes &b, const Built &s) {
         // Band data is padded only when datalen is not a multiple of 16. If the first band has no
         // pad, the second band's is used.
         int nth = datalen(s, 0) % 16 ? 0 : 1;
         size_t o = band_data(s, nth) + datalen(s, nth);
         b[o] = 'p';
         return o;
     },
     "pad bytes after band data"},
    {"Padlen",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::ImageData);
         // padlen is raised 16 above datalen rounded up to 16.
         poke(b, o + kHeader + 24, peek32(b, o + kHeader + 24) + 16, 4);
         return o;
     },
     "IMAGE_DATA padlen"},
    {"TruncatedRecord",
     [](Bytes &b, const Built &s) {
         // Losing 8 bytes cuts into the second document's END_DOC, which is the last record.
         b.resize(b.size() - 8);
         return s.offset(type::EndDoc, 1);
     },
     "truncated"},
    {"TruncatedBand",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::ImageData, 1);
         // Only 3 bytes of the second band's data remain after its record.
         b.resize(o + kBandRecord + 3);
         return o;
     },
     "truncated"},
    {"TrailingBytes",
     [](Bytes &b, const Built &) {
         size_t o = b.size();
         // Eight bytes, the magic and four zeros, are shorter than a 12-byte header.
         put_text(b, "OAKT", 8);
         return o;
     },
     "truncated"},
    {"SwappedRecords",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::StartPage);
         // START_PAGE and SOURCE are both whole 16-byte records, so swapping their first 16 bytes
         // swaps the records.
         std::swap_ranges(b.begin() + o, b.begin() + o + 16, b.begin() + s.offset(type::Source));
         return o;
     },
     "SOURCE where START_PAGE"},
    {"MissingRecord",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::Filename);
         // FILENAME is 80 bytes. Without it, DUPLEX comes next in the opening order.
         b.erase(b.begin() + o, b.begin() + o + 80);
         return o;
     },
     "DUPLEX where FILENAME expected"},
    {"MissingEndDoc",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::EndDoc);
         // The first END_DOC, 16 bytes, is removed. The report belongs to the document, whose
         // offset is 0.
         b.erase(b.begin() + o, b.begin() + o + 16);
         return size_t(0);
     },
     "ends without END_DOC"},
    {"UnknownType",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::StartImage);
         // START_IMAGE's type word becomes 22, which is not in the table.
         poke(b, o + 8, 22, 4);
         return o;
     },
     "unknown record type 22"},
    {"MissingBand",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::ImageData, 1);
         // This removes the second band's record, data and pad, up to END_IMAGE, so only the first
         // 256 rows are covered.
         b.erase(b.begin() + o, b.begin() + s.offset(type::EndImage));
         return size_t(0);
     },
     "bands cover 256 of the image's 300 rows"},
    {"UndecodableBand",
     [](Bytes &b, const Built &s) {
         // The little-endian write puts 0xFF and then 0x04 at the first bytes of the first band's
         // data.
         poke(b, band_data(s, 0), 0x04FF, 2);  // JBIG abort marker
         return s.offset(type::ImageData);
     },
     "JBIG decoding failed"},
    {"ShortBandData",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::ImageData, 1);
         uint32_t keep = datalen(s, 1) / 2;
         b.erase(b.begin() + band_data(s, 1) + keep, b.begin() + s.offset(type::EndImage));
         put_pad(b, (16 - keep % 16) % 16);
         // datalen and padlen are rewritten to the halved length. For example, keep = 37 gives
         // padlen 48, so the record stays consistent and only the JBIG data runs short.
         poke(b, o + kHeader + 20, keep, 4);
         poke(b, o + kHeader + 24, (keep + 15) & ~15u, 4);
         return o;
     },
     "ends before its JBIG image is complete"},
    {"GarbageBetweenDocuments",
     [](Bytes &b, const Built &s) {
         // Sixteen zero bytes inserted between the documents look like a record header with zero
         // magic.
         b.insert(b.begin() + s.first_doc_end, 16, 0);
         return s.first_doc_end;
     },
     "bad magic: 16 bytes"},
    {"RecordBetweenDocuments",
     [](Bytes &b, const Built &s) {
         size_t o = s.offset(type::EndPage);
         // A copy of the 16-byte END_PAGE record is inserted where the second document's OTHER
         // must come first.
         b.insert(b.begin() + s.first_doc_end, b.begin() + o, b.begin() + o + 16);
         return s.first_doc_end;
     },
     "END_PAGE where OTHER expected"},
    {"EmptyStream",
     [](Bytes &b, const Built &) {
         b.clear();
         return size_t(0);
     },
     "empty stream"},
};

// Names a damage in test output.
void PrintTo(const Damage &d, std::ostream *os)
{
    *os << d.name;
}

class DamagedStream : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedStream, IsReportedWhereItIs)
{
    Bytes bytes = sample().bytes;
    size_t where = GetParam().apply(bytes, sample());
    std::vector<std::string> found = check_bytes(bytes);
    EXPECT_TRUE(reported(found, where, GetParam().fragment))
        << "expected at offset " << where << ": " << GetParam().fragment << "\ngot:\n"
        << joined(found);
}

// Each case is named after its Damage, so failures list names such as BadMagic.
INSTANTIATE_TEST_SUITE_P(Reader, DamagedStream, ::testing::ValuesIn(kDamages),
                         [](const auto &info) { return std::string(info.param.name); });

// A wrong value in one payload field and the report it must produce.
struct BadField {
    const char *name;
    uint32_t type;
    // nth = 1 selects the second document's record, or the second band.
    int nth;             // which record of that type
    size_t field, size;  // payload offset and width of the field
    uint32_t value;
    const char *fragment;
};

// Offsets are into the payload. OtherString and FileName hit the byte just after "VELDRAN" and
// "stdin". MediaReservedHigh sets byte 3 and expects 256, so bytes 2 and 3 are read as one
// little-endian value.
const BadField kBadFields[] = {
    {"OtherUnk", type::Other, 0, 0, 2, 2, "OTHER unk 2, expected 1"},
    {"OtherString", type::Other, 1, 2 + 7, 1, 'X', "VELDRAN"},
    {"TimeText", type::Time, 0, 24, 1, ' ', "TIME text"},
    {"TimeMonth", type::Time, 0, 38, 2, 12, "tm_mon 12"},
    {"FileName", type::Filename, 1, 5, 1, 'x', "stdin"},
    {"DuplexFlag", type::Duplex, 1, 0, 4, 2, "duplex 2"},
    {"ShortEdgeFlag", type::Duplex, 0, 4, 4, 3, "short_edge 3"},
    {"MediaString", type::Media, 0, 14, 1, 'x', "63 spaces"},
    {"MediaReserved", type::Media, 0, 2, 1, 1, "reserved 1"},
    {"MediaReservedHigh", type::Media, 0, 3, 1, 1, "reserved 256"},
    {"Density", type::Media, 0, 1, 1, 5, "density 5"},
    {"CopiesDuplex", type::Copies, 0, 4, 4, 1, "COPIES duplex 1"},
    {"PaperUnk", type::Paper, 0, 12, 4, 1, "PAPER unk 1"},
    {"LeftOffset", type::ImageMono, 0, 0, 4, 205, "left 205, expected 204"},
    {"TopOffset", type::ImageMono, 0, 4, 4, 235, "top 235, expected 236"},
    {"Nbits", type::ImageMono, 0, 24, 4, 8, "nbits 8"},
    {"PlaneUnkBytes", type::ImageMono, 0, 28 + 5, 1, 0, "unk bytes"},
    {"Opt1", type::ImageData, 0, 2, 1, 2, "opt1"},
    {"Opt2", type::ImageData, 1, 19, 1, 0x50, "opt2"},
    {"BandXd", type::ImageData, 0, 4, 4, 40, "xd 40, expected 48"},
    {"BandYd", type::ImageData, 1, 8, 4, 43, "yd 43, expected 44"},
    {"BandL0", type::ImageData, 1, 12, 4, 43, "l0 43, expected 44"},
    {"BandY", type::ImageData, 1, 32, 4, 300, "y 300, expected 256"},
    {"BandUnk1C", type::ImageData, 0, 28, 4, 1, "unk1C 1"},
    {"BandPlane", type::ImageData, 0, 36, 4, 2, "plane 2, expected 3"},
    {"BandSubplane", type::ImageData, 1, 40, 4, 1, "subplane 1"},
    {"EndPage", type::EndPage, 0, 0, 2, 1, "END_PAGE value 1"},
};

// Names a bad field in test output.
void PrintTo(const BadField &f, std::ostream *os)
{
    *os << f.name;
}

class BadFieldValue : public ::testing::TestWithParam<BadField> {};

TEST_P(BadFieldValue, IsReportedAtItsRecord)
{
    const BadField &f = GetParam();
    Bytes bytes = sample().bytes;
    size_t record = sample().offset(f.type, f.nth);
    // The field lies after the 12-byte header of the chosen record, and the report is expected at
    // that record's start.
    poke(bytes, record + kHeader + f.field, f.value, f.size);
    std::vector<std::string> found = check_bytes(bytes);
    EXPECT_TRUE(reported(found, record, f.fragment))
        << "expected at offset " << record << ": " << f.fragment << "\ngot:\n"
        << joined(found);
}

INSTANTIATE_TEST_SUITE_P(Reader, BadFieldValue, ::testing::ValuesIn(kBadFields),
                         [](const auto &info) { return std::string(info.param.name); });

// Every prefix, including the empty one, must draw at least one report. The only exception is the
// prefix that ends exactly at a document boundary.
TEST(Robustness, EveryCutOffStreamIsFlagged)
{
    const Bytes &bytes = sample().bytes;
    for (size_t n = 0; n < bytes.size(); ++n) {
        if (n == sample().first_doc_end)
            continue;  // one whole document is a valid stream
        EXPECT_FALSE(oakt::check(bytes.data(), n).empty()) << "stream cut to " << n << " bytes";
    }
}

TEST(Robustness, RandomDamageStaysWithinTheInput)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = sample().bytes;
        for (int hits = 1 + rng() % 4; hits > 0; --hits) {
            // The start stays at most 4 bytes before the end, so a 4-byte poke always stays inside
            // the buffer.
            size_t at = rng() % (bytes.size() - 3);
            if (rng() % 2)
                poke(bytes, at, uint32_t(rng()), 4);
            else
                bytes[at] ^= uint8_t(1 << rng() % 8);
        }
        oakt::Stream s = oakt::parse(bytes.data(), bytes.size());
        for (const oakt::Document &doc : s.docs) {
            ASSERT_LE(doc.offset + doc.size, bytes.size());
            for (const oakt::Band &band : doc.bands)
                ASSERT_LE(band.bie.size(), 20 + bytes.size());
            oakt::Bitmap page;
            std::string err;
            // The results are ignored. The round only requires that rendering and checking return
            // on damaged input.
            oakt::render_page(doc, page, err);
        }
        oakt::check(bytes.data(), bytes.size());
    }
}

TEST(Robustness, OversizedImagesAreRefusedBeforeDecoding)
{
    Bytes bytes = sample().bytes;
    size_t plane = sample().offset(type::ImageMono) + kHeader;
    // The IMAGE_MONO width and height at payload offsets 8 and 12 are set to 0x7FFFFFFF. This must
    // be refused by size before any bitmap is made.
    poke(bytes, plane + 8, 0x7FFFFFFF, 4);
    poke(bytes, plane + 12, 0x7FFFFFFF, 4);
    oakt::Stream s = oakt::parse(bytes.data(), bytes.size());
    oakt::Bitmap out;
    std::string err;
    EXPECT_FALSE(oakt::render_page(s.docs[0], out, err));
    EXPECT_NE(err.find("too large"), std::string::npos) << err;

    oakt::Band band = s.docs[0].bands[0];
    band.xd = band.yd = 100000;
    EXPECT_FALSE(oakt::decode_band(band, out, err));
    EXPECT_NE(err.find("too large"), std::string::npos) << err;
}

// libjbig's encoder may end a band with a floating AT move after the last
// stripe, which its decoder does not read; anything else after the image is
// an error.
TEST(Robustness, TrailingMarkersAfterTheImage)
{
    oakt::Stream s = oakt::parse(sample().bytes.data(), sample().bytes.size());
    struct Case {
        Bytes tail;
        bool ok;
    } cases[] = {{{0xFF, 0x06, 0, 0, 0, 0, 7, 0}, true},
                 {{0xFF, 0x07, 0, 0, 0, 2, 'h', 'i'}, true},
                 {{0xFF, 0x06, 0, 0}, false},
                 {{0xFF, 0x02}, false},
                 {{0x00}, false}};
    for (const Case &c : cases) {
        // Each case works on a copy of the first band, so the parsed stream stays unchanged for
        // the next case.
        oakt::Band band = s.docs[0].bands[0];
        band.bie.insert(band.bie.end(), c.tail.begin(), c.tail.end());
        oakt::Bitmap out;
        std::string err;
        EXPECT_EQ(oakt::decode_band(band, out, err), c.ok) << err;
    }
}

}  // namespace
