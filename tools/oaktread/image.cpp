// Band decoding with libjbig, page stitching and PBM / PNG output.

#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <jbig.h>
}

#include "oakt_bytes.h"
#include "oaktread.h"

namespace oakt {
namespace {

// A libjbig decoder state that is always freed.
struct JbigDecoder {
    jbg_dec_state s;
    JbigDecoder()
    {
        jbg_dec_init(&s);
        jbg_dec_maxsize(&s, kMaxSide, kMaxSide);
    }
    ~JbigDecoder() { jbg_dec_free(&s); }
    JbigDecoder(const JbigDecoder &) = delete;
    JbigDecoder &operator=(const JbigDecoder &) = delete;
};

// Bytes of a 1-bit image row of the given width.
uint64_t stride_of(uint64_t width)
{
    return (width + 7) / 8;
}

// True when a width x height 1-bit image stays within the reader's memory limit.
bool size_allowed(uint64_t width, uint64_t height)
{
    return stride_of(width) * height <= kMaxImageBytes;
}

// A file opened for writing that is closed on every path.
using File = std::unique_ptr<FILE, int (*)(FILE *)>;

// Opens path for binary writing.
File open_for_write(const std::string &path)
{
    return File(std::fopen(path.c_str(), "wb"), std::fclose);
}

// True when a bitmap's byte count matches its width and height.
bool consistent(const Bitmap &bitmap)
{
    return bitmap.bits.size() == stride_of(bitmap.width) * uint64_t(bitmap.height);
}

// True when the bytes after the decoded image are only complete ATMOVE or
// COMMENT marker segments: libjbig's encoder with JBG_DELAY_AT puts an AT
// move after the last stripe of a single-stripe image, and its decoder stops
// before it.
bool only_floating_markers(const std::vector<uint8_t> &bie, size_t at)
{
    while (at < bie.size()) {
        if (bie.size() - at < 2 || bie[at] != 0xFF)
            return false;
        if (bie[at + 1] == 0x06 && bie.size() - at >= 8)
            at += 8;
        else if (bie[at + 1] == 0x07 && bie.size() - at >= 6) {
            uint64_t n = uint64_t(bie[at + 2]) << 24 | bie[at + 3] << 16 | bie[at + 4] << 8 | bie[at + 5];
            if (n > bie.size() - at - 6)
                return false;
            at += 6 + n;
        } else
            return false;
    }
    return true;
}

}  // namespace

// Decodes one band's JBIG image entity and insists on exactly xd by yd pixels, all data used.
bool decode_band(const Band &band, Bitmap &out, std::string &err)
{
    if (band.bie.size() < kBihSize) {
        err = "band has no complete JBIG header";
        return false;
    }
    if (band.xd > kMaxSide || band.yd > kMaxSide || !size_allowed(band.xd, band.yd)) {
        err = "band of " + std::to_string(band.xd) + "x" + std::to_string(band.yd) + " is too large to decode";
        return false;
    }
    JbigDecoder dec;
    size_t used = 0;
    // libjbig only reads the buffer; its interface predates const.
    int rc = jbg_dec_in(&dec.s, const_cast<unsigned char *>(band.bie.data()), band.bie.size(), &used);
    if (rc == JBG_EAGAIN) {
        err = "band data ends before its JBIG image is complete";
        return false;
    }
    if (rc != JBG_EOK) {
        err = std::string("JBIG decoding failed: ") + jbg_strerror(rc);
        return false;
    }
    if (jbg_dec_getplanes(&dec.s) != 1 || jbg_dec_getwidth(&dec.s) != band.xd || jbg_dec_getheight(&dec.s) != band.yd) {
        err = "band decodes to " + std::to_string(jbg_dec_getwidth(&dec.s)) + "x" +
              std::to_string(jbg_dec_getheight(&dec.s)) + ", expected " + std::to_string(band.xd) + "x" +
              std::to_string(band.yd);
        return false;
    }
    if (!only_floating_markers(band.bie, used)) {
        err = std::to_string(band.bie.size() - used) + " bytes of band data after the end of its JBIG image";
        return false;
    }
    const unsigned char *img = jbg_dec_getimage(&dec.s, 0);
    out.width = band.xd;
    out.height = band.yd;
    out.bits.assign(img, img + stride_of(band.xd) * band.yd);
    return true;
}

// Decodes every band of a document and places its rows at the band's y in one page bitmap.
bool render_page(const Document &doc, Bitmap &out, std::string &err)
{
    if (!doc.has_page) {
        err = "document has no page";
        return false;
    }
    if (!size_allowed(doc.width, doc.height)) {
        err = "page of " + std::to_string(doc.width) + "x" + std::to_string(doc.height) + " is too large to render";
        return false;
    }
    for (const Band &band : doc.bands)
        if (band.xd != doc.width || uint64_t(band.y) + band.yd > doc.height) {
            err = "band at offset " + std::to_string(band.record_offset) + " does not fit the page";
            return false;
        }
    const size_t stride = stride_of(doc.width);
    out.width = doc.width;
    out.height = doc.height;
    out.bits.assign(stride * doc.height, 0);
    for (const Band &band : doc.bands) {
        std::string why;
        Bitmap rows;
        if (!decode_band(band, rows, why)) {
            err = "band at offset " + std::to_string(band.record_offset) + ": " + why;
            return false;
        }
        std::memcpy(out.bits.data() + band.y * stride, rows.bits.data(), rows.bits.size());
    }
    return true;
}

// Writes a bitmap as binary PBM, which shares its bit layout.
bool write_pbm(const std::string &path, const Bitmap &bitmap)
{
    if (!consistent(bitmap))
        return false;
    File f = open_for_write(path);
    if (!f)
        return false;
    std::fprintf(f.get(), "P4\n%u %u\n", bitmap.width, bitmap.height);
    std::fwrite(bitmap.bits.data(), 1, bitmap.bits.size(), f.get());
    bool ok = !std::ferror(f.get());
    return std::fclose(f.release()) == 0 && ok;
}

// Writes a bitmap as a 1-bit grayscale PNG with 1 bits black.
bool write_png(const std::string &path, const Bitmap &bitmap)
{
    if (!consistent(bitmap) || bitmap.width == 0 || bitmap.height == 0)
        return false;
    std::vector<uint8_t> bytes;
    if (!png_bytes(bitmap, bytes))
        return false;
    File f = open_for_write(path);
    if (!f)
        return false;
    std::fwrite(bytes.data(), 1, bytes.size(), f.get());
    bool ok = !std::ferror(f.get());
    return std::fclose(f.release()) == 0 && ok;
}

Printout read_printout(const uint8_t *data, size_t size)
{
    Printout p;
    p.stream = parse(data, size);
    p.problems = check(data, size, true);
    for (const Document &doc : p.stream.docs) {
        Bitmap page;
        std::string err;
        if (doc.has_page && !render_page(doc, page, err))
            p.problems.push_back("document at " + std::to_string(doc.offset) + ": " + err);
        p.pages.push_back(std::move(page));
    }
    return p;
}

}  // namespace oakt
