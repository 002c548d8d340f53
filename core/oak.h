// OAKT page stream: the wire layout of every record the printer understands.
//
// A stream is a run of records aligned to 16 bytes.  Each record is a 12-byte
// OAK_HDR, a fixed payload and "PAD_PAD_..." up to the next 16-byte boundary.
// All integers are little-endian and of fixed width; the structures below are
// written to the printer byte for byte, so their in-memory layout is the wire
// layout.
#ifndef VELDPRINT_OAK_H
#define VELDPRINT_OAK_H

#include <cstddef>
#include <cstdint>

namespace veld {

// Record type numbers.
enum {
    OAK_TYPE_FILENAME = 10,
    OAK_TYPE_END_DOC = 11,
    OAK_TYPE_TIME = 12,
    OAK_TYPE_OTHER = 13,
    OAK_TYPE_DUPLEX = 15,
    OAK_TYPE_START_PAGE = 20,
    OAK_TYPE_START_IMAGE = 21,
    OAK_TYPE_END_IMAGE = 23,
    OAK_TYPE_END_PAGE = 24,
    OAK_TYPE_SOURCE = 40,
    OAK_TYPE_MEDIA = 41,
    OAK_TYPE_COPIES = 42,
    OAK_TYPE_PAPER = 43,
    OAK_TYPE_IMAGE_MONO = 51,
    OAK_TYPE_IMAGE_DATA = 60,
};

#pragma pack(push, 1)

// Record header: "OAKT", total record length (header + payload + pad), type.
struct OAK_HDR {
    char magic[4];
    uint32_t len;
    uint32_t type;
};

// Identification record: unk = 1, "VELDRAN".
struct OAK_OTHER {
    uint16_t unk;
    char string[64];
};

// Time stamp of a document: ctime() text plus the broken-down local time.
struct OAK_TIME {
    char datetime[32];
    uint32_t seconds;  // seconds since 1970, the low 32 bits
    uint16_t year;
    uint16_t tm_mon;
    uint16_t tm_mday;
    uint16_t tm_hour;
    uint16_t tm_min;
    uint16_t tm_sec;
};

struct OAK_FILENAME {
    char string[64];
};

struct OAK_DUPLEX {
    uint32_t duplex;
    uint32_t short_edge;
};

struct OAK_MEDIA {
    uint8_t media;
    uint8_t density;      // print density, 0 to 4
    uint8_t reserved[2];  // zero
    char string[64];
};

struct OAK_COPIES {
    uint32_t copies;
    uint32_t duplex;  // Duplex - 1: 0 for two-sided, 0xFFFFFFFF for one-sided
};

struct OAK_PAPER {
    uint32_t paper;
    uint32_t w1200;
    uint32_t h1200;
    uint32_t unk;
};

struct OAK_IMAGE_PLANE {
    uint32_t left_offset;  // 1/1200 inch from the left edge of the paper
    uint32_t top_offset;   // 1/1200 inch from the top edge of the paper
    uint32_t w;
    uint32_t h;
    uint32_t resx;
    uint32_t resy;
    uint32_t nbits;
    uint8_t unk[16];
};

struct OAK_IMAGE_MONO {
    OAK_IMAGE_PLANE plane;
};

// A band's JBIG bi-level image header, with XD, YD and L0 turned little-endian.
struct OAKBIH {
    uint32_t opt1;  // DL, D, P, fill byte as the JBIG header has them
    uint32_t xd;
    uint32_t yd;
    uint32_t l0;
    uint32_t opt2;  // MX, MY, order, options as the JBIG header has them
};

struct OAK_IMAGE_DATA {
    OAKBIH bih;
    uint32_t datalen;  // band data bytes after the record
    uint32_t padlen;   // datalen rounded up to 16
    uint32_t unk1C;
    uint32_t y;
    uint32_t plane;
    uint32_t subplane;
};

#pragma pack(pop)

// The wire layout, checked field by field.
static_assert(sizeof(OAK_HDR) == 12, "OAK_HDR");
static_assert(offsetof(OAK_HDR, magic) == 0, "OAK_HDR");
static_assert(offsetof(OAK_HDR, len) == 4, "OAK_HDR");
static_assert(offsetof(OAK_HDR, type) == 8, "OAK_HDR");

static_assert(sizeof(OAK_OTHER) == 66, "OAK_OTHER");
static_assert(offsetof(OAK_OTHER, unk) == 0, "OAK_OTHER");
static_assert(offsetof(OAK_OTHER, string) == 2, "OAK_OTHER");

static_assert(sizeof(OAK_TIME) == 48, "OAK_TIME");
static_assert(offsetof(OAK_TIME, datetime) == 0, "OAK_TIME");
static_assert(offsetof(OAK_TIME, seconds) == 32, "OAK_TIME");
static_assert(offsetof(OAK_TIME, year) == 36, "OAK_TIME");
static_assert(offsetof(OAK_TIME, tm_mon) == 38, "OAK_TIME");
static_assert(offsetof(OAK_TIME, tm_mday) == 40, "OAK_TIME");
static_assert(offsetof(OAK_TIME, tm_hour) == 42, "OAK_TIME");
static_assert(offsetof(OAK_TIME, tm_min) == 44, "OAK_TIME");
static_assert(offsetof(OAK_TIME, tm_sec) == 46, "OAK_TIME");

static_assert(sizeof(OAK_FILENAME) == 64, "OAK_FILENAME");
static_assert(offsetof(OAK_FILENAME, string) == 0, "OAK_FILENAME");

static_assert(sizeof(OAK_DUPLEX) == 8, "OAK_DUPLEX");
static_assert(offsetof(OAK_DUPLEX, duplex) == 0, "OAK_DUPLEX");
static_assert(offsetof(OAK_DUPLEX, short_edge) == 4, "OAK_DUPLEX");

static_assert(sizeof(OAK_MEDIA) == 68, "OAK_MEDIA");
static_assert(offsetof(OAK_MEDIA, media) == 0, "OAK_MEDIA");
static_assert(offsetof(OAK_MEDIA, density) == 1, "OAK_MEDIA");
static_assert(offsetof(OAK_MEDIA, reserved) == 2, "OAK_MEDIA");
static_assert(offsetof(OAK_MEDIA, string) == 4, "OAK_MEDIA");

static_assert(sizeof(OAK_COPIES) == 8, "OAK_COPIES");
static_assert(offsetof(OAK_COPIES, copies) == 0, "OAK_COPIES");
static_assert(offsetof(OAK_COPIES, duplex) == 4, "OAK_COPIES");

static_assert(sizeof(OAK_PAPER) == 16, "OAK_PAPER");
static_assert(offsetof(OAK_PAPER, paper) == 0, "OAK_PAPER");
static_assert(offsetof(OAK_PAPER, w1200) == 4, "OAK_PAPER");
static_assert(offsetof(OAK_PAPER, h1200) == 8, "OAK_PAPER");
static_assert(offsetof(OAK_PAPER, unk) == 12, "OAK_PAPER");

static_assert(sizeof(OAK_IMAGE_PLANE) == 44, "OAK_IMAGE_PLANE");
static_assert(offsetof(OAK_IMAGE_PLANE, left_offset) == 0, "OAK_IMAGE_PLANE");
static_assert(offsetof(OAK_IMAGE_PLANE, top_offset) == 4, "OAK_IMAGE_PLANE");
static_assert(offsetof(OAK_IMAGE_PLANE, w) == 8, "OAK_IMAGE_PLANE");
static_assert(offsetof(OAK_IMAGE_PLANE, h) == 12, "OAK_IMAGE_PLANE");
static_assert(offsetof(OAK_IMAGE_PLANE, resx) == 16, "OAK_IMAGE_PLANE");
static_assert(offsetof(OAK_IMAGE_PLANE, resy) == 20, "OAK_IMAGE_PLANE");
static_assert(offsetof(OAK_IMAGE_PLANE, nbits) == 24, "OAK_IMAGE_PLANE");
static_assert(offsetof(OAK_IMAGE_PLANE, unk) == 28, "OAK_IMAGE_PLANE");

static_assert(sizeof(OAK_IMAGE_MONO) == 44, "OAK_IMAGE_MONO");
static_assert(offsetof(OAK_IMAGE_MONO, plane) == 0, "OAK_IMAGE_MONO");

static_assert(sizeof(OAKBIH) == 20, "OAKBIH");
static_assert(offsetof(OAKBIH, opt1) == 0, "OAKBIH");
static_assert(offsetof(OAKBIH, xd) == 4, "OAKBIH");
static_assert(offsetof(OAKBIH, yd) == 8, "OAKBIH");
static_assert(offsetof(OAKBIH, l0) == 12, "OAKBIH");
static_assert(offsetof(OAKBIH, opt2) == 16, "OAKBIH");

static_assert(sizeof(OAK_IMAGE_DATA) == 44, "OAK_IMAGE_DATA");
static_assert(offsetof(OAK_IMAGE_DATA, bih) == 0, "OAK_IMAGE_DATA");
static_assert(offsetof(OAK_IMAGE_DATA, datalen) == 20, "OAK_IMAGE_DATA");
static_assert(offsetof(OAK_IMAGE_DATA, padlen) == 24, "OAK_IMAGE_DATA");
static_assert(offsetof(OAK_IMAGE_DATA, unk1C) == 28, "OAK_IMAGE_DATA");
static_assert(offsetof(OAK_IMAGE_DATA, y) == 32, "OAK_IMAGE_DATA");
static_assert(offsetof(OAK_IMAGE_DATA, plane) == 36, "OAK_IMAGE_DATA");
static_assert(offsetof(OAK_IMAGE_DATA, subplane) == 40, "OAK_IMAGE_DATA");

}  // namespace veld

// The structures are written from memory as they stand: a little-endian host only.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the OAKT structures are written from memory and need a little-endian host"
#endif

#endif
