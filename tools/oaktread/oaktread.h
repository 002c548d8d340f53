// Reader for the OAKT printer stream: framing, document fields, band decoding
// and page rendering.  It parses the bytes itself, after its own description
// of the format (oakt_format.h), and is the tests' independent oracle for
// what the filters write.
#ifndef VELDPRINT_OAKTREAD_H
#define VELDPRINT_OAKTREAD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "oakt_format.h"

namespace oakt {

// Largest band or page the reader decodes or renders, in pixels per side and bytes.
constexpr unsigned long kMaxSide = 65536;
constexpr uint64_t kMaxImageBytes = uint64_t(512) << 20;

// One record as found in the stream; offsets are from the start of the stream.
struct Record {
    size_t offset;
    uint32_t len;
    uint32_t type;
    std::vector<uint8_t> payload;  // bytes between header and pad
    // IMAGE_DATA only: band data directly after the 64-byte record
    size_t data_offset = 0;
    uint32_t datalen = 0, padlen = 0;
};

// One band of a page: its placement and a complete JBIG bi-level image entity.
struct Band {
    size_t record_offset;
    uint32_t y, xd, yd, l0;
    std::vector<uint8_t> bie;  // the 20-byte BIH in JBIG byte order + the band data
};

// One document (one printed page) with the fields read from its records.
struct Document {
    size_t offset = 0, size = 0;
    std::vector<Record> records;
    // fields read from the records (0 when absent):
    uint32_t duplex = 0, short_edge = 0, source = 0, media = 0, density = 0, copies = 0, copies_duplex = 0, paper = 0,
             w1200 = 0, h1200 = 0, offset_left = 0, offset_top = 0, width = 0, height = 0, resx = 0, resy = 0;
    bool has_page = false;  // an image plane record was found
    std::vector<Band> bands;
};

// A parsed stream: its documents in order and the framing problems met on the way.
struct Stream {
    std::vector<Document> docs;
    std::vector<std::string> problems;  // each "offset N: message"
};

// Splits the bytes into records and documents; never crashes on any input, bounded time.
Stream parse(const uint8_t *data, size_t size);

// Reads a whole file ("-" = standard input) into out; false when it cannot be read.
bool read_file(const std::string &path, std::vector<uint8_t> &out);

// Every violation of the stream rules as "offset N: message"; empty when valid.
// With decode set every band is also decoded with libjbig.
std::vector<std::string> check(const uint8_t *data, size_t size, bool decode = true);

// A 1-bit image: rows of (width + 7) / 8 bytes, MSB leftmost, 1 = black.
struct Bitmap {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bits;
};

// Decodes one band with libjbig into a bitmap of exactly xd by yd.
bool decode_band(const Band &band, Bitmap &out, std::string &err);

// Decodes all bands of a document into one image of the image plane's width and height.
bool render_page(const Document &doc, Bitmap &out, std::string &err);

// A whole stream read back: its documents, every violation (framing, rules,
// decoding) and each document's page (empty for a document without one).
struct Printout {
    Stream stream;
    std::vector<std::string> problems;
    std::vector<Bitmap> pages;
};
Printout read_printout(const uint8_t *data, size_t size);

// Writes a bitmap as binary PBM (P4) or as 1-bit grayscale PNG with 1 bits black.
bool write_pbm(const std::string &path, const Bitmap &bitmap);
bool write_png(const std::string &path, const Bitmap &bitmap);

// Name of a record type ("OTHER", "TIME", ..., "IMAGE_DATA"); "TYPE_n" when unknown.
std::string type_name(uint32_t type);

// Payload size of a known record type, -1 for an unknown type.
int payload_size(uint32_t type);

// Little-endian value of n (1 to 4) bytes at off in a payload, 0 when the payload is too short for it.
uint32_t field(const std::vector<uint8_t> &payload, size_t off, size_t n);
// The same for a field of the format description, e.g. field(p, format::Paper::w1200).
uint32_t field(const std::vector<uint8_t> &payload, const format::Field &f);

// An 8-bit grey image for previews: rows of `width` bytes, 0 black, 255 white.
struct Greymap {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The whole-number factor that brings a width x height page within
// max_width x max_height (1 when it fits).
uint32_t shrink_factor(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height);

// A page scaled down by a whole factor with an area-averaging (box) filter:
// each grey pixel is the white share of its factor x factor block of the
// page, rounded; a block cut by the page's right or bottom edge averages
// the pixels it has.
Greymap shrink(const Bitmap &page, uint32_t factor);

// PNG files in memory, made with libpng as write_png makes them: a bitmap
// as 1-bit grey with 1 bits black, a greymap as 8-bit grey.  False when
// the image is empty or inconsistent.
bool png_bytes(const Bitmap &bitmap, std::vector<uint8_t> &out);
bool png_bytes(const Greymap &greymap, std::vector<uint8_t> &out);

}  // namespace oakt

#endif
