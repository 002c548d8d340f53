// Test rasters made with libcups' own raster writer.
#include "raster_fixture.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace fixture {

cups_page_header2_t make_header(unsigned w, unsigned h, unsigned xdpi, unsigned ydpi)
{
    cups_page_header2_t hd;
    // Every field not set below is zero, so the whole struct, which raster_bytes may copy byte for
    // byte into the stream, holds no stray bytes.
    memset(&hd, 0, sizeof hd);
    hd.HWResolution[0] = xdpi;
    hd.HWResolution[1] = ydpi;
    // Points from pixels, rounded to nearest: 4956 pixels at 600 dpi give 4956 * 72 / 600 + 0.5 =
    // 595.22, so 595.
    hd.PageSize[0] = (unsigned)(w * 72.0 / xdpi + 0.5);
    hd.PageSize[1] = (unsigned)(h * 72.0 / ydpi + 0.5);
    hd.ImagingBoundingBox[2] = hd.PageSize[0];
    hd.ImagingBoundingBox[3] = hd.PageSize[1];
    hd.NumCopies = 1;
    hd.cupsWidth = w;
    hd.cupsHeight = h;
    hd.cupsBitsPerColor = 1;
    hd.cupsBitsPerPixel = 1;
    // Rows round up to whole bytes: 4950 pixels give (4950 + 7) / 8 = 619 bytes.
    hd.cupsBytesPerLine = (w + 7) / 8;
    hd.cupsColorOrder = CUPS_ORDER_CHUNKED;
    hd.cupsColorSpace = CUPS_CSPACE_K;
    hd.cupsCompression = 2;
    hd.cupsMediaType = 0;
    strcpy(hd.MediaClass, "PwgRaster");
    return hd;
}

// Fills the rows of a page with a pattern.
static void fill(Page &page, Pattern pattern, unsigned seed)
{
    unsigned w = page.header.cupsWidth, h = page.header.cupsHeight;
    size_t bpl = page.header.cupsBytesPerLine;
    // All-zero rows are white; a set bit is a black pixel, which is why Black fills with 0xFF.
    page.rows.assign(bpl * h, 0);
    // Seeded per page, so the same seed gives the same noise on every run.
    std::mt19937 rng(seed);
    for (unsigned y = 0; y < h; y++) {
        uint8_t *row = page.rows.data() + y * bpl;
        switch (pattern) {
        case Pattern::White:
            break;
        case Pattern::Black:
            memset(row, 0xFF, bpl);
            break;
        case Pattern::Noise:
            for (size_t i = 0; i < bpl; i++)
                row[i] = (uint8_t)rng();
            break;
        case Pattern::Text: {
            // Lines of "glyphs": short strokes and blocks, with blank leading.
            unsigned line = y % 100;
            // Rows repeat every 100: the first 60 carry glyphs, and every seventh line (y / 100 %
            // 7 == 6, rows 600 to 699 for instance) stays blank.
            if (line < 60 && (y / 100) % 7 != 6)
                for (size_t i = 0; i < bpl; i++) {
                    // Each byte column gets a hash of its column, line and seed; bit line / 12 of
                    // it inks the byte in that 12-row slice, and every ninth byte stays blank as a
                    // gap.
                    unsigned glyph = (unsigned)((i * 2654435761u + (y / 100) * 40503u + seed) >> 7);
                    if (i % 9 == 8 || ((glyph >> (line / 12)) & 1) == 0)
                        continue;
                    row[i] = (uint8_t)((line % 12 < 2 || (glyph & 3) == 1) ? 0xFF : 0x3C >> (glyph % 3));
                }
            break;
        }
        case Pattern::Marks: {
            // A frame, diagonal and a per-seed bar so pages can be told apart.
            for (unsigned x = 0; x < w; x++) {
                // Seed 1, for instance, draws its bar over rows 64 to 127 and the first 128
                // pixels; the diagonal guards against a zero width.
                bool on = y < 4 || y + 4 >= h || x < 4 || x + 4 >= w || (x * h / (w ? w : 1) == y) ||
                          (y / 64 == seed % 16 && x < 64 * (seed + 1));
                if (on)
                    row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
            }
            break;
        }
        }
    }
}

Page make_page(unsigned w, unsigned h, Pattern pattern, unsigned xdpi, unsigned ydpi, unsigned seed)
{
    Page page;
    page.header = make_header(w, h, xdpi, ydpi);
    fill(page, pattern, seed);
    return page;
}

// libcups' write callback into a byte vector.
static ssize_t to_vector(void *ctx, unsigned char *buffer, size_t length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(ctx);
    out->insert(out->end(), buffer, buffer + length);
    return (ssize_t)length;
}

std::vector<uint8_t> raster_bytes(const std::vector<Page> &pages, cups_mode_t mode)
{
    std::vector<uint8_t> out;
    // The callback appends into out, which stays alive until cupsRasterClose below.
    cups_raster_t *ras = cupsRasterOpenIO(to_vector, &out, mode);
    for (const Page &page : pages) {
        const cups_page_header2_t &h = page.header;
        bool writable = h.cupsBitsPerPixel == 1 && h.cupsWidth > 0 && h.cupsHeight > 0 &&
                        h.cupsBytesPerLine == (h.cupsWidth + 7) / 8 && h.HWResolution[0] && h.HWResolution[1];
        // PWG mode always goes through the library writer, whatever the header holds.
        if (writable || mode == CUPS_RASTER_WRITE_PWG) {
            cupsRasterWriteHeader2(ras, const_cast<cups_page_header2_t *>(&h));
        } else {
            // libcups will not write this header: put out a well-formed one
            // of the same row size, then overwrite its bytes, which are the
            // last ones written, with the header as given.
            cups_page_header2_t safe = h;
            // A zero row size becomes 1 byte, 8 pixels wide, and a zero height becomes 1 row.
            unsigned bpl = h.cupsBytesPerLine ? h.cupsBytesPerLine : 1;
            safe.cupsBitsPerPixel = safe.cupsBitsPerColor = 1;
            safe.cupsWidth = bpl * 8;
            safe.cupsBytesPerLine = bpl;
            safe.cupsHeight = h.cupsHeight ? h.cupsHeight : 1;
            safe.HWResolution[0] = safe.HWResolution[1] = 600;
            cupsRasterWriteHeader2(ras, &safe);
            memcpy(out.data() + out.size() - sizeof h, &h, sizeof h);
        }
        // Pages with no rows write nothing after their header.
        if (!page.rows.empty())
            cupsRasterWritePixels(ras, const_cast<unsigned char *>(page.rows.data()), (unsigned)page.rows.size());
    }
    cupsRasterClose(ras);
    return out;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs even after a short write, and its result counts, catching failures that surface
    // only when buffered data is flushed.
    return fclose(f) == 0 && ok;
}

std::vector<uint8_t> page_image(const Page &page)
{
    // Width rounds up to 32 pixels: 4950 gives 4960, so each 619-byte raster row sits in a
    // 620-byte image row.
    unsigned rawW = (page.header.cupsWidth + 31) & ~31u;
    size_t rawBpl = rawW / 8, bpl = page.header.cupsBytesPerLine;
    unsigned h = page.header.cupsHeight;
    std::vector<uint8_t> image(rawBpl * h, 0);
    // Copies only rows wholly present in page.rows; rows past a short page stay zero.
    for (unsigned y = 0; y < h && (y + 1) * bpl <= page.rows.size(); y++)
        memcpy(image.data() + y * rawBpl, page.rows.data() + y * bpl, bpl);
    return image;
}

}  // namespace fixture
