// Validation of an OAKT stream against the rules the printer expects.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "oakt_bytes.h"
#include "oaktread.h"

namespace oakt {
namespace {

namespace fmt = format;

constexpr uint32_t kBandRows = 256;
constexpr uint32_t kTopOffset = 236;
constexpr uint32_t kPlane = 3;
const uint8_t kOpt1[4] = {0x00, 0x00, 0x01, 0x00};  // DL 0, D 0, P 1, fill
const uint8_t kOpt2[4] = {0x10, 0x00, 0x03, 0x58};  // MX 16, MY 0, order, options

// The raw stream and the violations found in it so far.
struct Checker {
    const uint8_t *data;
    size_t size;
    std::vector<std::string> found;
    // Records one violation at a stream offset.
    void add(size_t offset, const std::string &message) { found.push_back(at(offset, message)); }
};

// Which record types may follow a record type within a document.
struct Successors {
    const fmt::RecordType *type;     // null for the start of the document
    const fmt::RecordType *next[2];  // null for no second choice
};

const Successors kOrder[] = {
    {nullptr, {&fmt::Other::type, nullptr}},
    {&fmt::Other::type, {&fmt::Time::type, nullptr}},
    {&fmt::Time::type, {&fmt::Filename::type, nullptr}},
    {&fmt::Filename::type, {&fmt::Duplex::type, nullptr}},
    {&fmt::Duplex::type, {&fmt::StartPage::type, &fmt::EndDoc::type}},
    {&fmt::StartPage::type, {&fmt::Source::type, nullptr}},
    {&fmt::Source::type, {&fmt::Media::type, nullptr}},
    {&fmt::Media::type, {&fmt::Copies::type, nullptr}},
    {&fmt::Copies::type, {&fmt::Paper::type, nullptr}},
    {&fmt::Paper::type, {&fmt::ImageMono::type, nullptr}},
    {&fmt::ImageMono::type, {&fmt::StartImage::type, nullptr}},
    {&fmt::StartImage::type, {&fmt::ImageData::type, &fmt::EndImage::type}},
    {&fmt::ImageData::type, {&fmt::ImageData::type, &fmt::EndImage::type}},
    {&fmt::EndImage::type, {&fmt::EndPage::type, nullptr}},
    {&fmt::EndPage::type, {&fmt::EndDoc::type, nullptr}},
};

// The allowed successors of a type (none after END_DOC).
const Successors *successors(const fmt::RecordType *type)
{
    for (const Successors &s : kOrder)
        if (s.type == type)
            return &s;
    return nullptr;
}

// Names the one or two types allowed after a record, for messages.
std::string expected_names(const Successors *s)
{
    if (!s)
        return "nothing";
    std::string names = s->next[0]->name;
    if (s->next[1])
        names += std::string(" or ") + s->next[1]->name;
    return names;
}

// Checks the order of a document's records; after a misplaced record it goes on from that record.
void check_order(Checker &c, const Document &doc)
{
    const fmt::RecordType *prev = nullptr;
    for (const Record &rec : doc.records) {
        const fmt::RecordType *type = fmt::find_type(rec.type);
        if (!type)
            continue;  // reported as an unknown type
        const Successors *s = successors(prev);
        if (!s || (type != s->next[0] && type != s->next[1]))
            c.add(rec.offset, std::string(type->name) + " where " + expected_names(s) + " expected");
        prev = type;
    }
    if (prev != &fmt::EndDoc::type)
        c.add(doc.offset, "document of " + std::to_string(doc.records.size()) + " records ends without END_DOC");
}

// True when n bytes at off are the start of "PAD_PAD_PAD_PAD_"; false if they leave the stream.
bool is_pad(const Checker &c, size_t off, size_t n)
{
    return n < sizeof fmt::Pad && off <= c.size && n <= c.size - off && std::memcmp(c.data + off, fmt::Pad, n) == 0;
}

// Checks a record's len against its type and its pad bytes.
void check_frame(Checker &c, const Record &rec)
{
    int paylen = payload_size(rec.type);
    if (paylen < 0) {
        c.add(rec.offset, "unknown record type " + std::to_string(rec.type));
        return;
    }
    uint32_t want = fmt::record_length(uint32_t(paylen));
    if (rec.len != want) {
        c.add(rec.offset,
              type_name(rec.type) + " len " + std::to_string(rec.len) + ", expected " + std::to_string(want));
        return;
    }
    if (!is_pad(c, rec.offset + fmt::Header::size + paylen, want - fmt::Header::size - paylen))
        c.add(rec.offset, type_name(rec.type) + " pad bytes are not \"PAD_...\"");
}

// True when n bytes at off hold exactly text followed by zero bytes to their end.
bool zero_filled(const std::vector<uint8_t> &p, size_t off, size_t n, const char *text)
{
    size_t len = std::strlen(text);
    if (len > n || off + n > p.size() || std::memcmp(p.data() + off, text, len) != 0)
        return false;
    return std::all_of(p.begin() + off + len, p.begin() + off + n, [](uint8_t b) { return b == 0; });
}

// Adds "NAME field V, expected E" when a value differs from the one it must have; true when it matches.
bool expect_value(Checker &c, const Record &rec, const char *name, uint32_t value, uint32_t want)
{
    if (value != want)
        c.add(rec.offset,
              type_name(rec.type) + " " + name + " " + std::to_string(value) + ", expected " + std::to_string(want));
    return value == want;
}

// The same for a payload field read from the record.
bool expect_value(Checker &c, const Record &rec, const fmt::Field &f, uint32_t want)
{
    return expect_value(c, rec, f.name, field(rec.payload, f), want);
}

// Adds "NAME field V out of range" when a payload field is above its limit or below its floor.
void expect_range(Checker &c, const Record &rec, const fmt::Field &f, uint32_t lo, uint32_t hi)
{
    uint32_t value = field(rec.payload, f);
    if (value < lo || value > hi)
        c.add(rec.offset, type_name(rec.type) + " " + f.name + " " + std::to_string(value) + " out of range " +
                              std::to_string(lo) + ".." + std::to_string(hi));
}

// Checks the time stamp: a ctime text ending in "\n\0" and calendar fields in range.
void check_time(Checker &c, const Record &rec)
{
    const std::vector<uint8_t> &p = rec.payload;
    const fmt::Field &t = fmt::Time::text;
    auto from = p.begin() + t.offset, to = from + t.width;
    size_t text = size_t(std::find(from, to, 0) - from);
    if (text == 0 || text == t.width || from[text - 1] != '\n' || !zero_filled(p, t.offset + text, t.width - text, ""))
        c.add(rec.offset, "TIME text does not end in \"\\n\\0\" with zero bytes after it");
    expect_range(c, rec, fmt::Time::month, 0, 11);
    expect_range(c, rec, fmt::Time::day, 1, 31);
    expect_range(c, rec, fmt::Time::hour, 0, 23);
    expect_range(c, rec, fmt::Time::minute, 0, 59);
    expect_range(c, rec, fmt::Time::second, 0, 60);
}

// Checks the media record: fixed text of a zero byte and 63 spaces, reserved bytes, density.
void check_media(Checker &c, const Record &rec)
{
    const std::vector<uint8_t> &p = rec.payload;
    auto text = p.begin() + fmt::Media::string.offset;
    bool text_ok =
        text[0] == 0 && std::all_of(text + 1, text + fmt::Media::string.width, [](uint8_t b) { return b == ' '; });
    if (!text_ok)
        c.add(rec.offset, "MEDIA string is not a zero byte and 63 spaces");
    expect_value(c, rec, fmt::Media::reserved, 0);
    expect_range(c, rec, fmt::Media::density, 0, 4);
}

// The image-plane left offset that belongs to a paper width in 1/1200 inch.
uint32_t left_offset_for(uint32_t w1200)
{
    int64_t a = (9920 - int64_t(int32_t(w1200))) / 2 + 200;
    return a < 0 ? 0 : uint32_t(a);
}

// Checks the image plane's fixed fields and its left offset against the paper width.
void check_plane(Checker &c, const Document &doc, const Record &rec)
{
    const std::vector<uint8_t> &p = rec.payload;
    expect_value(c, rec, fmt::ImageMono::left, left_offset_for(doc.w1200));
    expect_value(c, rec, fmt::ImageMono::top, kTopOffset);
    expect_value(c, rec, fmt::ImageMono::nbits, 1);
    for (uint32_t i = 0; i < fmt::ImageMono::unk.width; ++i)
        if (p[fmt::ImageMono::unk.offset + i] != i) {
            c.add(rec.offset, "IMAGE_MONO unk bytes are not 0..15");
            break;
        }
}

// Checks the fixed values of every record type but IMAGE_DATA, whose checks need the band context.
void check_fields(Checker &c, const Document &doc, const Record &rec)
{
    if (payload_size(rec.type) < 0 || rec.payload.size() != size_t(payload_size(rec.type)))
        return;
    const std::vector<uint8_t> &p = rec.payload;
    const fmt::Field &other = fmt::Other::string, &name = fmt::Filename::string;
    switch (rec.type) {
    case fmt::Other::type.number():
        expect_value(c, rec, fmt::Other::unk, 1);
        if (!zero_filled(p, other.offset, other.width, "VELDRAN"))
            c.add(rec.offset, "OTHER string is not \"VELDRAN\" zero-filled");
        break;
    case fmt::Time::type.number():
        check_time(c, rec);
        break;
    case fmt::Filename::type.number():
        if (!zero_filled(p, name.offset, name.width, "stdin"))
            c.add(rec.offset, "FILENAME string is not \"stdin\" zero-filled");
        break;
    case fmt::Duplex::type.number():
        expect_range(c, rec, fmt::Duplex::duplex, 0, 1);
        expect_range(c, rec, fmt::Duplex::short_edge, 0, 1);
        break;
    case fmt::Media::type.number():
        check_media(c, rec);
        break;
    case fmt::Copies::type.number(): {
        uint32_t duplex = field(p, fmt::Copies::duplex);
        if (duplex != 0 && duplex != 0xFFFFFFFFu)
            c.add(rec.offset, "COPIES duplex " + std::to_string(duplex) + ", expected 0 or 0xffffffff");
        break;
    }
    case fmt::Paper::type.number():
        expect_value(c, rec, fmt::Paper::unk, 0);
        break;
    case fmt::ImageMono::type.number():
        check_plane(c, doc, rec);
        break;
    case fmt::EndPage::type.number():
        expect_value(c, rec, fmt::EndPage::value, 0);
        break;
    default:
        break;
    }
}

// Checks a band's trailer: padlen is datalen rounded up to 16, then "PAD_..." after the data.
void check_trailer(Checker &c, const Record &rec)
{
    uint32_t want = uint32_t((uint64_t(rec.datalen) + 15) & ~uint64_t(15));
    if (rec.padlen != want || rec.datalen > 0xFFFFFFF0u) {
        c.add(rec.offset, "IMAGE_DATA padlen " + std::to_string(rec.padlen) + " for datalen " +
                              std::to_string(rec.datalen) + ", expected " + std::to_string(want));
        return;
    }
    bool in_stream = rec.data_offset <= c.size && rec.padlen <= c.size - rec.data_offset;  // else cut off, reported
    if (in_stream && !is_pad(c, rec.data_offset + rec.datalen, rec.padlen - rec.datalen))
        c.add(rec.data_offset + rec.datalen, "pad bytes after band data are not \"PAD_...\"");
}

// Checks a band's JBIG header words and placement (band i covers rows 256 i up to 256 more); true when placed right.
bool check_band_fields(Checker &c, const Document &doc, const Record &rec, const Band &band, uint32_t index)
{
    const std::vector<uint8_t> &p = rec.payload;
    if (std::memcmp(p.data() + fmt::ImageData::opt1.offset, kOpt1, sizeof kOpt1) != 0)
        c.add(rec.offset, "IMAGE_DATA opt1 bytes are not 00 00 01 00");
    if (std::memcmp(p.data() + fmt::ImageData::opt2.offset, kOpt2, sizeof kOpt2) != 0)
        c.add(rec.offset, "IMAGE_DATA opt2 bytes are not 10 00 03 58");
    uint64_t y = uint64_t(index) * kBandRows;
    bool placed = expect_value(c, rec, fmt::ImageData::y.name, band.y, uint32_t(y));
    if (y >= doc.height) {
        c.add(rec.offset, "IMAGE_DATA band " + std::to_string(index) + " lies below the image's " +
                              std::to_string(doc.height) + " rows");
        placed = false;
    } else {
        uint32_t rows = uint32_t(std::min<uint64_t>(kBandRows, doc.height - y));
        placed &= expect_value(c, rec, fmt::ImageData::yd.name, band.yd, rows);
        placed &= expect_value(c, rec, fmt::ImageData::l0.name, band.l0, rows);
    }
    placed &= expect_value(c, rec, fmt::ImageData::xd.name, band.xd, doc.width);
    expect_value(c, rec, fmt::ImageData::unk1C, 0);
    expect_value(c, rec, fmt::ImageData::plane, kPlane);
    expect_value(c, rec, fmt::ImageData::subplane, 0);
    return placed;
}

// Checks every band of a page and that the bands cover its height; with decode, each band placed right
// must decode (a misplaced band is reported already, and its size may be anything).
void check_bands(Checker &c, const Document &doc, bool decode)
{
    uint32_t index = 0;
    for (const Record &rec : doc.records) {
        if (rec.type != fmt::ImageData::type.number())
            continue;
        const Band &band = doc.bands[index];
        check_trailer(c, rec);
        bool placed = doc.has_page && rec.payload.size() == size_t(payload_size(rec.type)) &&
                      check_band_fields(c, doc, rec, band, index);
        Bitmap rows;
        std::string err;
        if (decode && placed && !decode_band(band, rows, err))
            c.add(rec.offset, err);
        ++index;
    }
    uint64_t covered = std::min<uint64_t>(uint64_t(index) * kBandRows, doc.height);
    if (doc.has_page && covered < doc.height)
        c.add(doc.offset,
              "bands cover " + std::to_string(covered) + " of the image's " + std::to_string(doc.height) + " rows");
}

// Runs every check on one document.
void check_document(Checker &c, const Document &doc, bool decode)
{
    check_order(c, doc);
    for (const Record &rec : doc.records) {
        check_frame(c, rec);
        check_fields(c, doc, rec);
    }
    check_bands(c, doc, decode);
}

}  // namespace

// Every violation in the stream, framing problems first, then each document's in stream order.
std::vector<std::string> check(const uint8_t *data, size_t size, bool decode)
{
    Stream stream = parse(data, size);
    Checker c{data, size, std::move(stream.problems)};
    if (size == 0)
        c.add(0, "empty stream: no documents");
    for (const Document &doc : stream.docs)
        check_document(c, doc, decode);
    return c.found;
}

}  // namespace oakt
