// OAKT page stream: the wire layout of every record the printer understands.
//
// A stream is a run of records aligned to 16 bytes.  Each record is a 12-byte
// OAK_HDR, a fixed payload and "PAD_PAD_..." up to the next 16-byte boundary.
// All integers are little-endian; the structures below are written to the
// printer byte for byte, so their in-memory layout is the wire layout.
#ifndef VELDPRINT_OAK_H
#define VELDPRINT_OAK_H

#include <cstddef>
#include <cstdint>

typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;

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
typedef struct {
    char magic[4];
    DWORD len;
    DWORD type;
} OAK_HDR;

// Identification record: unk = 1, "VELDRAN".
typedef struct {
    WORD unk;
    char string[64];
} OAK_OTHER;

// Time stamp of a document: ctime() text plus the broken-down local time.
typedef struct {
    char datetime[32];
    DWORD time_t;
    WORD year;
    WORD tm_mon;
    WORD tm_mday;
    WORD tm_hour;
    WORD tm_min;
    WORD tm_sec;
} OAK_TIME;

typedef struct {
    char string[64];
} OAK_FILENAME;

typedef struct {
    DWORD duplex;
    DWORD short_edge;
} OAK_DUPLEX;

typedef struct {
    BYTE media;
    BYTE unk8[3];  // [0] print density, [1] and [2] zero
    char string[64];
} OAK_MEDIA;

typedef struct {
    DWORD copies;
    DWORD duplex;  // Duplex - 1: 0 for two-sided, 0xFFFFFFFF for one-sided
} OAK_COPIES;

typedef struct {
    DWORD paper;
    DWORD w1200;
    DWORD h1200;
    DWORD unk;
} OAK_PAPER;

typedef struct {
    DWORD left_offset;  // 1/1200 inch from the left edge of the paper
    DWORD top_offset;   // 1/1200 inch from the top edge of the paper
    DWORD w;
    DWORD h;
    DWORD resx;
    DWORD resy;
    DWORD nbits;
    BYTE unk[16];
} OAK_IMAGE_PLANE;

typedef struct {
    OAK_IMAGE_PLANE plane;
} OAK_IMAGE_MONO;

// A band's JBIG bi-level image header, with XD, YD and L0 turned little-endian.
typedef struct {
    DWORD opt1;  // DL, D, P, fill byte as the JBIG header has them
    DWORD xd;
    DWORD yd;
    DWORD l0;
    DWORD opt2;  // MX, MY, order, options as the JBIG header has them
} OAKBIH;

typedef struct {
    OAKBIH bih;
    DWORD datalen;  // band data bytes after the record
    DWORD padlen;   // datalen rounded up to 16
    DWORD unk1C;
    DWORD y;
    DWORD plane;
    DWORD subplane;
} OAK_IMAGE_DATA;

#pragma pack(pop)

// The wire layout, checked field by field.
static_assert(sizeof(DWORD) == 4 && sizeof(WORD) == 2 && sizeof(BYTE) == 1, "field sizes");
static_assert(sizeof(OAK_HDR) == 12, "OAK_HDR");
static_assert(offsetof(OAK_HDR, magic) == 0 && offsetof(OAK_HDR, len) == 4 &&
                  offsetof(OAK_HDR, type) == 8, "OAK_HDR offsets");
static_assert(sizeof(OAK_OTHER) == 66, "OAK_OTHER");
static_assert(offsetof(OAK_OTHER, unk) == 0 && offsetof(OAK_OTHER, string) == 2, "OAK_OTHER offsets");
static_assert(sizeof(OAK_TIME) == 48, "OAK_TIME");
static_assert(offsetof(OAK_TIME, datetime) == 0 && offsetof(OAK_TIME, time_t) == 32 &&
                  offsetof(OAK_TIME, year) == 36 && offsetof(OAK_TIME, tm_mon) == 38 &&
                  offsetof(OAK_TIME, tm_mday) == 40 && offsetof(OAK_TIME, tm_hour) == 42 &&
                  offsetof(OAK_TIME, tm_min) == 44 && offsetof(OAK_TIME, tm_sec) == 46,
              "OAK_TIME offsets");
static_assert(sizeof(OAK_FILENAME) == 64 && offsetof(OAK_FILENAME, string) == 0, "OAK_FILENAME");
static_assert(sizeof(OAK_DUPLEX) == 8 && offsetof(OAK_DUPLEX, duplex) == 0 &&
                  offsetof(OAK_DUPLEX, short_edge) == 4, "OAK_DUPLEX");
static_assert(sizeof(OAK_MEDIA) == 68 && offsetof(OAK_MEDIA, media) == 0 &&
                  offsetof(OAK_MEDIA, unk8) == 1 && offsetof(OAK_MEDIA, string) == 4, "OAK_MEDIA");
static_assert(sizeof(OAK_COPIES) == 8 && offsetof(OAK_COPIES, copies) == 0 &&
                  offsetof(OAK_COPIES, duplex) == 4, "OAK_COPIES");
static_assert(sizeof(OAK_PAPER) == 16 && offsetof(OAK_PAPER, paper) == 0 &&
                  offsetof(OAK_PAPER, w1200) == 4 && offsetof(OAK_PAPER, h1200) == 8 &&
                  offsetof(OAK_PAPER, unk) == 12, "OAK_PAPER");
static_assert(sizeof(OAK_IMAGE_PLANE) == 44 && offsetof(OAK_IMAGE_PLANE, left_offset) == 0 &&
                  offsetof(OAK_IMAGE_PLANE, top_offset) == 4 && offsetof(OAK_IMAGE_PLANE, w) == 8 &&
                  offsetof(OAK_IMAGE_PLANE, h) == 12 && offsetof(OAK_IMAGE_PLANE, resx) == 16 &&
                  offsetof(OAK_IMAGE_PLANE, resy) == 20 && offsetof(OAK_IMAGE_PLANE, nbits) == 24 &&
                  offsetof(OAK_IMAGE_PLANE, unk) == 28, "OAK_IMAGE_PLANE");
static_assert(sizeof(OAK_IMAGE_MONO) == 44 && offsetof(OAK_IMAGE_MONO, plane) == 0, "OAK_IMAGE_MONO");
static_assert(sizeof(OAKBIH) == 20 && offsetof(OAKBIH, opt1) == 0 && offsetof(OAKBIH, xd) == 4 &&
                  offsetof(OAKBIH, yd) == 8 && offsetof(OAKBIH, l0) == 12 &&
                  offsetof(OAKBIH, opt2) == 16, "OAKBIH");
static_assert(sizeof(OAK_IMAGE_DATA) == 44 && offsetof(OAK_IMAGE_DATA, bih) == 0 &&
                  offsetof(OAK_IMAGE_DATA, datalen) == 20 && offsetof(OAK_IMAGE_DATA, padlen) == 24 &&
                  offsetof(OAK_IMAGE_DATA, unk1C) == 28 && offsetof(OAK_IMAGE_DATA, y) == 32 &&
                  offsetof(OAK_IMAGE_DATA, plane) == 36 && offsetof(OAK_IMAGE_DATA, subplane) == 40,
              "OAK_IMAGE_DATA");

// The structures are written from memory as they stand: a little-endian host only.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the OAKT structures are written from memory and need a little-endian host"
#endif

#endif
