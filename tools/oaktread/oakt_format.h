// The OAKT stream as the reader knows it: the record header, the pad, and
// for every record type its name, its type number as the stream's bytes
// carry it, its payload size and the offset and width of each payload field.
// Parsing, checking and listing all read it.  It is written from the stream's
// description and never from the encoder's structures, so a round trip
// between the two is a real test of both.
#ifndef VELDPRINT_OAKT_FORMAT_H
#define VELDPRINT_OAKT_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace oakt {
namespace format {

// One field of a payload (or of the record header): its name in listings and
// reports, its offset and its width in bytes.  Numbers are little-endian.
struct Field {
    const char *name;
    uint32_t offset;
    uint32_t width;
};

// One record type: its name, the four bytes of the header's type field, and
// its payload size in bytes.
struct RecordType {
    const char *name;
    uint8_t number_bytes[4];
    uint32_t payload_size;

    constexpr uint32_t number() const
    {
        return uint32_t(number_bytes[0]) | uint32_t(number_bytes[1]) << 8 | uint32_t(number_bytes[2]) << 16 |
               uint32_t(number_bytes[3]) << 24;
    }
};

// Every record: "OAKT", its length (header, payload and pad), its type.
struct Header {
    static constexpr uint8_t magic_bytes[4] = {'O', 'A', 'K', 'T'};
    static constexpr Field magic{"magic", 0, 4};
    static constexpr Field len{"len", 4, 4};
    static constexpr Field type{"type", 8, 4};
    static constexpr uint32_t size = 12;
};

// Records start on this boundary; pad bytes are a prefix of Pad.
constexpr uint32_t RecordAlignment = 16;
constexpr char Pad[] = "PAD_PAD_PAD_PAD_";

// The record length for a payload: header and payload rounded up to 16.
constexpr uint32_t record_length(uint32_t payload_size)
{
    return (payload_size + Header::size + RecordAlignment - 1) & ~(RecordAlignment - 1);
}

struct Other {
    static constexpr RecordType type{"OTHER", {0x0D, 0, 0, 0}, 66};
    static constexpr Field unk{"unk", 0, 2};
    static constexpr Field string{"string", 2, 64};
};

struct Time {
    static constexpr RecordType type{"TIME", {0x0C, 0, 0, 0}, 48};
    static constexpr Field text{"text", 0, 32};
    static constexpr Field seconds{"time_t", 32, 4};
    static constexpr Field year{"year", 36, 2};
    static constexpr Field month{"tm_mon", 38, 2};
    static constexpr Field day{"tm_mday", 40, 2};
    static constexpr Field hour{"tm_hour", 42, 2};
    static constexpr Field minute{"tm_min", 44, 2};
    static constexpr Field second{"tm_sec", 46, 2};
};

struct Filename {
    static constexpr RecordType type{"FILENAME", {0x0A, 0, 0, 0}, 64};
    static constexpr Field string{"string", 0, 64};
};

struct Duplex {
    static constexpr RecordType type{"DUPLEX", {0x0F, 0, 0, 0}, 8};
    static constexpr Field duplex{"duplex", 0, 4};
    static constexpr Field short_edge{"short_edge", 4, 4};
};

struct StartPage {
    static constexpr RecordType type{"START_PAGE", {0x14, 0, 0, 0}, 0};
};

struct Source {
    static constexpr RecordType type{"SOURCE", {0x28, 0, 0, 0}, 4};
    static constexpr Field source{"source", 0, 4};
};

struct Media {
    static constexpr RecordType type{"MEDIA", {0x29, 0, 0, 0}, 68};
    static constexpr Field media{"media", 0, 1};
    static constexpr Field density{"density", 1, 1};
    static constexpr Field reserved{"reserved", 2, 2};
    static constexpr Field string{"string", 4, 64};
};

struct Copies {
    static constexpr RecordType type{"COPIES", {0x2A, 0, 0, 0}, 8};
    static constexpr Field copies{"copies", 0, 4};
    static constexpr Field duplex{"duplex", 4, 4};
};

struct Paper {
    static constexpr RecordType type{"PAPER", {0x2B, 0, 0, 0}, 16};
    static constexpr Field paper{"paper", 0, 4};
    static constexpr Field w1200{"w1200", 4, 4};
    static constexpr Field h1200{"h1200", 8, 4};
    static constexpr Field unk{"unk", 12, 4};
};

struct ImageMono {
    static constexpr RecordType type{"IMAGE_MONO", {0x33, 0, 0, 0}, 44};
    static constexpr Field left{"left", 0, 4};
    static constexpr Field top{"top", 4, 4};
    static constexpr Field w{"w", 8, 4};
    static constexpr Field h{"h", 12, 4};
    static constexpr Field resx{"resx", 16, 4};
    static constexpr Field resy{"resy", 20, 4};
    static constexpr Field nbits{"nbits", 24, 4};
    static constexpr Field unk{"unk", 28, 16};
};

struct StartImage {
    static constexpr RecordType type{"START_IMAGE", {0x15, 0, 0, 0}, 0};
};

// A band: the JBIG header with its three sizes little-endian, then where its
// data goes.  datalen bytes of band data and their pad, padlen bytes in all,
// follow the record outside its len.
struct ImageData {
    static constexpr RecordType type{"IMAGE_DATA", {0x3C, 0, 0, 0}, 44};
    static constexpr Field opt1{"opt1", 0, 4};  // JBIG header bytes 0-3 as they are
    static constexpr Field xd{"xd", 4, 4};
    static constexpr Field yd{"yd", 8, 4};
    static constexpr Field l0{"l0", 12, 4};
    static constexpr Field opt2{"opt2", 16, 4};  // JBIG header bytes 16-19 as they are
    static constexpr Field datalen{"datalen", 20, 4};
    static constexpr Field padlen{"padlen", 24, 4};
    static constexpr Field unk1C{"unk1C", 28, 4};
    static constexpr Field y{"y", 32, 4};
    static constexpr Field plane{"plane", 36, 4};
    static constexpr Field subplane{"subplane", 40, 4};
};

struct EndImage {
    static constexpr RecordType type{"END_IMAGE", {0x17, 0, 0, 0}, 0};
};

struct EndPage {
    static constexpr RecordType type{"END_PAGE", {0x18, 0, 0, 0}, 2};
    static constexpr Field value{"value", 0, 2};
};

struct EndDoc {
    static constexpr RecordType type{"END_DOC", {0x0B, 0, 0, 0}, 0};
};

// Every record type, in the order a document has them.
constexpr const RecordType *RecordTypes[] = {
    &Other::type,      &Time::type,      &Filename::type, &Duplex::type,  &StartPage::type,
    &Source::type,     &Media::type,     &Copies::type,   &Paper::type,   &ImageMono::type,
    &StartImage::type, &ImageData::type, &EndImage::type, &EndPage::type, &EndDoc::type,
};

// The table entry of a type number, or null for a type the printer does not know.
inline const RecordType *find_type(uint32_t number)
{
    for (const RecordType *t : RecordTypes)
        if (t->number() == number)
            return t;
    return nullptr;
}

}  // namespace format
}  // namespace oakt

#endif
