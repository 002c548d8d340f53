// Splitting an OAKT stream into records and documents.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "oak.h"
#include "oakt_bytes.h"
#include "oaktread.h"

namespace oakt {
namespace {

const uint8_t kMagic[4] = {'O', 'A', 'K', 'T'};

// Name and payload size of every record type the printer knows.
struct TypeInfo {
    uint32_t type;
    const char* name;
    int paylen;
};

const TypeInfo kTypes[] = {
    {OAK_TYPE_FILENAME, "FILENAME", 64},
    {OAK_TYPE_END_DOC, "END_DOC", 0},
    {OAK_TYPE_TIME, "TIME", 48},
    {OAK_TYPE_OTHER, "OTHER", 66},
    {OAK_TYPE_DUPLEX, "DUPLEX", 8},
    {OAK_TYPE_START_PAGE, "START_PAGE", 0},
    {OAK_TYPE_START_IMAGE, "START_IMAGE", 0},
    {OAK_TYPE_END_IMAGE, "END_IMAGE", 0},
    {OAK_TYPE_END_PAGE, "END_PAGE", 2},
    {OAK_TYPE_SOURCE, "SOURCE", 4},
    {OAK_TYPE_MEDIA, "MEDIA", 68},
    {OAK_TYPE_COPIES, "COPIES", 8},
    {OAK_TYPE_PAPER, "PAPER", 16},
    {OAK_TYPE_IMAGE_MONO, "IMAGE_MONO", 44},
    {OAK_TYPE_IMAGE_DATA, "IMAGE_DATA", 44},
};

// Table entry of a type, or null when the type is unknown.
const TypeInfo* find_type(uint32_t type) {
    for (const TypeInfo& t : kTypes)
        if (t.type == type) return &t;
    return nullptr;
}

// Offset of the next "OAKT" at or after from, or size when there is none.
size_t find_magic(const uint8_t* data, size_t size, size_t from) {
    if (from >= size) return size;
    const uint8_t* hit = std::search(data + from, data + size, std::begin(kMagic), std::end(kMagic));
    return size_t(hit - data);
}

// The payload bytes of a record whose len bytes are all present.
std::vector<uint8_t> payload_of(const uint8_t* rec, uint32_t len, uint32_t type) {
    size_t n = len - kHeaderSize;
    int known = payload_size(type);
    if (known >= 0) n = std::min(n, size_t(known));
    return std::vector<uint8_t>(rec + kHeaderSize, rec + kHeaderSize + n);
}

// Appends a 32-bit value in JBIG (big-endian) byte order.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Builds the band of an IMAGE_DATA record: the JBIG header back in JBIG byte order, then its data.
Band band_of(const Record& rec, const uint8_t* data, size_t size) {
    const std::vector<uint8_t>& p = rec.payload;
    Band band{rec.offset, field(p, 32, 4), field(p, 4, 4), field(p, 8, 4), field(p, 12, 4), {}};
    size_t avail = rec.data_offset <= size ? size - rec.data_offset : 0;
    size_t n = std::min({size_t(rec.datalen), size_t(rec.padlen), avail});
    band.bie.reserve(kBihSize + n);
    for (size_t i = 0; i < 4; ++i) band.bie.push_back(i < p.size() ? p[i] : 0);
    put_be32(band.bie, band.xd);
    put_be32(band.bie, band.yd);
    put_be32(band.bie, band.l0);
    for (size_t i = 16; i < 20; ++i) band.bie.push_back(i < p.size() ? p[i] : 0);
    band.bie.insert(band.bie.end(), data + rec.data_offset, data + rec.data_offset + n);
    return band;
}

// Copies the page and job fields a record carries into its document.
void take_fields(Document& doc, const Record& rec) {
    const std::vector<uint8_t>& p = rec.payload;
    switch (rec.type) {
        case OAK_TYPE_DUPLEX:
            doc.duplex = field(p, 0, 4);
            doc.short_edge = field(p, 4, 4);
            break;
        case OAK_TYPE_SOURCE: doc.source = field(p, 0, 4); break;
        case OAK_TYPE_MEDIA:
            doc.media = field(p, 0, 1);
            doc.density = field(p, 1, 1);
            break;
        case OAK_TYPE_COPIES:
            doc.copies = field(p, 0, 4);
            doc.copies_duplex = field(p, 4, 4);
            break;
        case OAK_TYPE_PAPER:
            doc.paper = field(p, 0, 4);
            doc.w1200 = field(p, 4, 4);
            doc.h1200 = field(p, 8, 4);
            break;
        case OAK_TYPE_IMAGE_MONO:
            doc.offset_left = field(p, 0, 4);
            doc.offset_top = field(p, 4, 4);
            doc.width = field(p, 8, 4);
            doc.height = field(p, 12, 4);
            doc.resx = field(p, 16, 4);
            doc.resy = field(p, 20, 4);
            doc.has_page = true;
            break;
        default: break;
    }
}

// Adds a record to the stream: a new document starts at OTHER or after END_DOC.
void add_record(Stream& s, bool& open, Record rec, size_t end, const uint8_t* data, size_t size) {
    if (!open || rec.type == OAK_TYPE_OTHER) {
        s.docs.emplace_back();
        s.docs.back().offset = rec.offset;
        open = true;
    }
    Document& doc = s.docs.back();
    take_fields(doc, rec);
    if (rec.type == OAK_TYPE_IMAGE_DATA) doc.bands.push_back(band_of(rec, data, size));
    if (rec.type == OAK_TYPE_END_DOC) open = false;
    doc.records.push_back(std::move(rec));
    doc.size = end - doc.offset;
}

}  // namespace

// Little-endian field of a payload, 0 when the payload is too short for it.
uint32_t field(const std::vector<uint8_t>& payload, size_t off, size_t n) {
    return le(payload.data(), payload.size(), off, n);
}

// Payload size of a known record type, -1 for an unknown type.
int payload_size(uint32_t type) {
    const TypeInfo* t = find_type(type);
    return t ? t->paylen : -1;
}

// Name of a record type; "TYPE_n" when unknown.
std::string type_name(uint32_t type) {
    const TypeInfo* t = find_type(type);
    return t ? t->name : "TYPE_" + std::to_string(type);
}

// Walks the stream record by record, skipping band data after IMAGE_DATA, resynchronising on garbage.
Stream parse(const uint8_t* data, size_t size) {
    Stream s;
    bool open = false;
    size_t pos = 0;
    while (pos < size) {
        size_t left = size - pos;
        if (left >= 4 && std::memcmp(data + pos, kMagic, 4) != 0) {
            size_t next = find_magic(data, size, pos + 1);
            s.problems.push_back(at(pos, "bad magic: " + std::to_string(next - pos) + " bytes that are not a record"));
            pos = next;
            continue;
        }
        if (left < kHeaderSize) {
            s.problems.push_back(
                at(pos, "truncated: " + std::to_string(left) + " bytes, too short for a record header"));
            break;
        }
        uint32_t len = le(data, size, pos + 4, 4), type = le(data, size, pos + 8, 4);
        if (len < kHeaderSize) {
            s.problems.push_back(
                at(pos, type_name(type) + " len " + std::to_string(len) + " is shorter than a record header"));
            pos = find_magic(data, size, pos + 4);
            continue;
        }
        if (len > left) {
            s.problems.push_back(at(pos, "truncated: " + type_name(type) + " len " + std::to_string(len) + ", only " +
                                             std::to_string(left) + " bytes left"));
            break;
        }
        Record rec{pos, len, type, payload_of(data + pos, len, type)};
        size_t end = pos + len;
        if (type == OAK_TYPE_IMAGE_DATA) {
            rec.data_offset = end;
            rec.datalen = field(rec.payload, 20, 4);
            rec.padlen = field(rec.payload, 24, 4);
            if (rec.padlen > size - end)
                s.problems.push_back(at(pos, "truncated: band of padlen " + std::to_string(rec.padlen) + ", only " +
                                                 std::to_string(size - end) + " bytes left"));
            end += std::min(size_t(rec.padlen), size - end);
        }
        add_record(s, open, std::move(rec), end, data, size);
        pos = end;
    }
    return s;
}

// Reads a whole file, or standard input for "-".
bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    std::unique_ptr<FILE, int (*)(FILE*)> owned(nullptr, std::fclose);
    if (path != "-") owned.reset(std::fopen(path.c_str(), "rb"));
    FILE* f = path == "-" ? stdin : owned.get();
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    return !std::ferror(f);
}

}  // namespace oakt
