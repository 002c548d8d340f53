// fuzz_encoder: random bitmaps through the band encoder into a document
// image, every band decoded back with libjbig and compared with the input.
//
// Input: width (2 bytes, little-endian), height (2 bytes), flags (1 byte:
// bit 0 mirror, bit 1 repeat the pixel bytes to fill the bitmap instead of
// leaving the rest white), then the bitmap's bytes, rows of (width + 7) / 8.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <jbig.h>
}

#include "encode/encode.h"
#include "frame/settings.h"
#include "oak.h"
#include "output/doc_image.h"
#include "output/output.h"

// The settings code asks which program it runs in; the encoder alone is
// neither, and the answer only changes the debug trace.
extern const bool BufferedDuplexDriver = false;

// The encoder's fatal paths (allocation failures) must not happen here.
void filter_exit(int status)
{
    fprintf(stderr, "the encoder ended the job with status %d\n", status);
    abort();
}

namespace {

const unsigned MaxWidth = 2048;
const unsigned MaxHeight = 600;  // up to three bands, the last one short

// A test bitmap and the settings it is encoded with.
struct Case {
    int w = 0, h = 0, bpl = 0;
    bool mirror = false;
    std::vector<uint8_t> bits;
};

// Reads the case from the fuzz input.  Mirroring turns whole bytes around,
// so a mirrored row is a whole number of bytes wide, as page images are.
bool read_case(const uint8_t *data, size_t size, Case &c)
{
    if (size < 5)
        return false;
    c.w = 1 + (int)((data[0] | data[1] << 8) % MaxWidth);
    c.h = (int)((data[2] | data[3] << 8) % MaxHeight);
    c.mirror = data[4] & 1;
    bool repeat = data[4] & 2;
    if (c.mirror)
        c.w = (c.w + 7) & ~7;
    c.bpl = (c.w + 7) / 8;
    c.bits.assign((size_t)c.bpl * (size_t)c.h, 0);
    const uint8_t *pixels = data + 5;
    size_t n = size - 5;
    for (size_t i = 0; i < c.bits.size() && n; i++) {
        if (i >= n && !repeat)
            break;
        c.bits[i] = pixels[i % n];
    }
    return true;
}

// The rows as the printer must print them: bits past the width are not part
// of the image, and a mirrored page is reversed left to right.
std::vector<uint8_t> expected_image(const Case &c)
{
    std::vector<uint8_t> want(c.bits.size(), 0);
    for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++) {
            size_t row = (size_t)y * (size_t)c.bpl;
            int from = c.mirror ? c.w - 1 - x : x;
            if (c.bits[row + (size_t)from / 8] & (0x80 >> (from % 8)))
                want[row + (size_t)x / 8] |= (uint8_t)(0x80 >> (x % 8));
        }
    return want;
}

[[noreturn]] void fail(const char *what, long a, long b)
{
    fprintf(stderr, "%s (%ld, %ld)\n", what, a, b);
    abort();
}

// Turns the XD, YD and L0 words back into JBIG's big-endian order.
void restore_bih(uint8_t bih[20])
{
    for (int word = 4; word <= 12; word += 4) {
        std::swap(bih[word], bih[word + 3]);
        std::swap(bih[word + 1], bih[word + 2]);
    }
}

// Decodes one band's JBIG image into rows [y, y + yd) of the decoded page.
void decode_band(const uint8_t bih[20], const uint8_t *data, size_t len, const Case &c, uint32_t y,
                 std::vector<uint8_t> &page)
{
    std::vector<uint8_t> bie(bih, bih + 20);
    bie.insert(bie.end(), data, data + len);
    jbg_dec_state sd;
    jbg_dec_init(&sd);
    jbg_dec_maxsize(&sd, MaxWidth, 256);
    size_t used = 0;
    int rc = jbg_dec_in(&sd, bie.data(), bie.size(), &used);
    if (rc != JBG_EOK)
        fail("band does not decode", (long)y, rc);
    unsigned long xd = jbg_dec_getwidth(&sd), yd = jbg_dec_getheight(&sd);
    if (xd != (unsigned long)c.w || y + yd > (unsigned long)c.h)
        fail("band size wrong", (long)xd, (long)yd);
    const unsigned char *rows = jbg_dec_getimage(&sd, 0);
    size_t n = (size_t)c.bpl * yd;
    if (jbg_dec_getsize(&sd) != n)
        fail("decoded size wrong", (long)jbg_dec_getsize(&sd), (long)n);
    memcpy(page.data() + (size_t)y * (size_t)c.bpl, rows, n);
    jbg_dec_free(&sd);
}

// Walks the page records, decodes every band and returns the rows covered.
uint32_t decode_document(const DocImage &doc, const Case &c, std::vector<uint8_t> &page)
{
    const uint8_t *p = doc.data();
    size_t size = doc.size(), off = 0;
    uint32_t covered = 0;
    while (off < size) {
        OAK_HDR hdr;
        if (size - off < sizeof hdr)
            fail("record header cut short", (long)off, (long)size);
        memcpy(&hdr, p + off, sizeof hdr);
        if (memcmp(hdr.magic, "OAKT", 4) != 0 || hdr.len < 16 || hdr.len % 16 || hdr.len > size - off)
            fail("bad record", (long)off, (long)hdr.len);
        size_t next = off + hdr.len;
        if (hdr.type == OAK_TYPE_IMAGE_DATA) {
            OAK_IMAGE_DATA rec;
            memcpy(&rec, p + off + sizeof hdr, sizeof rec);
            if (rec.padlen < rec.datalen || rec.padlen % 16 || rec.padlen > size - next)
                fail("band data lengths wrong", (long)rec.datalen, (long)rec.padlen);
            if (rec.y != covered)
                fail("band out of place", (long)rec.y, (long)covered);
            uint8_t bih[20];
            memcpy(bih, &rec.bih, sizeof bih);
            restore_bih(bih);
            decode_band(bih, p + next, rec.datalen, c, rec.y, page);
            covered += rec.bih.yd;
            next += rec.padlen;
        }
        off = next;
    }
    return covered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Case c;
    if (!read_case(data, size, c))
        return -1;
    ResX = ResY = 600;
    PageWidth = c.w;
    PageHeight = c.h;
    Mirror = c.mirror;

    std::vector<uint8_t> bitmap = c.bits;  // the encoder mirrors in place
    DocImage doc;
    int written = pbm_page_mem(bitmap.data(), c.w, c.h, doc);
    if (doc.failed() || (size_t)written != doc.size())
        fail("document image wrong", written, (long)doc.size());

    std::vector<uint8_t> page(c.bits.size(), 0);
    uint32_t covered = decode_document(doc, c, page);
    if (covered != (uint32_t)c.h)
        fail("bands do not cover the page", (long)covered, c.h);
    std::vector<uint8_t> want = expected_image(c);
    // libjbig hands back rows with the bits past the width cleared.
    if (page != want)
        fail("decoded bands differ from the bitmap", c.w, c.h);
    return 0;
}
