// Splitting an OAKT stream into records and documents.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "oakt_bytes.h"
#include "oaktread.h"

namespace oakt {
namespace {

namespace fmt = format;

// Offset of the next "OAKT" at or after from, or size when there is none.
size_t find_magic(const uint8_t *data, size_t size, size_t from)
{
    if (from >= size)
        return size;
    const uint8_t *hit =
        std::search(data + from, data + size, std::begin(fmt::Header::magic_bytes), std::end(fmt::Header::magic_bytes));
    return size_t(hit - data);
}

// The payload bytes of a record whose len bytes are all present.
std::vector<uint8_t> payload_of(const uint8_t *rec, uint32_t len, uint32_t type)
{
    size_t n = len - fmt::Header::size;
    int known = payload_size(type);
    if (known >= 0)
        n = std::min(n, size_t(known));
    return std::vector<uint8_t>(rec + fmt::Header::size, rec + fmt::Header::size + n);
}

// Appends a 32-bit value in JBIG (big-endian) byte order.
void put_be32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// Appends a field's bytes as they are, zero bytes where the payload is too short for them.
void put_bytes(std::vector<uint8_t> &out, const std::vector<uint8_t> &p, const fmt::Field &f)
{
    for (size_t i = f.offset; i < size_t(f.offset) + f.width; ++i)
        out.push_back(i < p.size() ? p[i] : 0);
}

// Builds the band of an IMAGE_DATA record: the JBIG header back in JBIG byte order, then its data.
Band band_of(const Record &rec, const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> &p = rec.payload;
    Band band{rec.offset,
              field(p, fmt::ImageData::y),
              field(p, fmt::ImageData::xd),
              field(p, fmt::ImageData::yd),
              field(p, fmt::ImageData::l0),
              {}};
    size_t avail = rec.data_offset <= size ? size - rec.data_offset : 0;
    size_t n = std::min({size_t(rec.datalen), size_t(rec.padlen), avail});
    band.bie.reserve(kBihSize + n);
    put_bytes(band.bie, p, fmt::ImageData::opt1);
    put_be32(band.bie, band.xd);
    put_be32(band.bie, band.yd);
    put_be32(band.bie, band.l0);
    put_bytes(band.bie, p, fmt::ImageData::opt2);
    band.bie.insert(band.bie.end(), data + rec.data_offset, data + rec.data_offset + n);
    return band;
}

// Copies the page and job fields a record carries into its document.
void take_fields(Document &doc, const Record &rec)
{
    const std::vector<uint8_t> &p = rec.payload;
    switch (rec.type) {
    case fmt::Duplex::type.number():
        doc.duplex = field(p, fmt::Duplex::duplex);
        doc.short_edge = field(p, fmt::Duplex::short_edge);
        break;
    case fmt::Source::type.number():
        doc.source = field(p, fmt::Source::source);
        break;
    case fmt::Media::type.number():
        doc.media = field(p, fmt::Media::media);
        doc.density = field(p, fmt::Media::density);
        break;
    case fmt::Copies::type.number():
        doc.copies = field(p, fmt::Copies::copies);
        doc.copies_duplex = field(p, fmt::Copies::duplex);
        break;
    case fmt::Paper::type.number():
        doc.paper = field(p, fmt::Paper::paper);
        doc.w1200 = field(p, fmt::Paper::w1200);
        doc.h1200 = field(p, fmt::Paper::h1200);
        break;
    case fmt::ImageMono::type.number():
        doc.offset_left = field(p, fmt::ImageMono::left);
        doc.offset_top = field(p, fmt::ImageMono::top);
        doc.width = field(p, fmt::ImageMono::w);
        doc.height = field(p, fmt::ImageMono::h);
        doc.resx = field(p, fmt::ImageMono::resx);
        doc.resy = field(p, fmt::ImageMono::resy);
        doc.has_page = true;
        break;
    default:
        break;
    }
}

// Adds a record to the stream: a new document starts at OTHER or after END_DOC.
void add_record(Stream &s, bool &open, Record rec, size_t end, const uint8_t *data, size_t size)
{
    if (!open || rec.type == fmt::Other::type.number()) {
        s.docs.emplace_back();
        s.docs.back().offset = rec.offset;
        open = true;
    }
    Document &doc = s.docs.back();
    take_fields(doc, rec);
    if (rec.type == fmt::ImageData::type.number())
        doc.bands.push_back(band_of(rec, data, size));
    if (rec.type == fmt::EndDoc::type.number())
        open = false;
    doc.records.push_back(std::move(rec));
    doc.size = end - doc.offset;
}

}  // namespace

// Little-endian field of a payload, 0 when the payload is too short for it.
uint32_t field(const std::vector<uint8_t> &payload, size_t off, size_t n)
{
    return le(payload.data(), payload.size(), off, n);
}

// A named field of a payload, 0 when the payload is too short for it.
uint32_t field(const std::vector<uint8_t> &payload, const format::Field &f)
{
    return field(payload, f.offset, f.width);
}

// Payload size of a known record type, -1 for an unknown type.
int payload_size(uint32_t type)
{
    const fmt::RecordType *t = fmt::find_type(type);
    return t ? int(t->payload_size) : -1;
}

// Name of a record type; "TYPE_n" when unknown.
std::string type_name(uint32_t type)
{
    const fmt::RecordType *t = fmt::find_type(type);
    return t ? t->name : "TYPE_" + std::to_string(type);
}

// Walks the stream record by record, skipping band data after IMAGE_DATA, resynchronising on garbage.
Stream parse(const uint8_t *data, size_t size)
{
    Stream s;
    bool open = false;
    size_t pos = 0;
    const size_t magic = fmt::Header::magic.width;
    while (pos < size) {
        size_t left = size - pos;
        if (left >= magic && std::memcmp(data + pos, fmt::Header::magic_bytes, magic) != 0) {
            size_t next = find_magic(data, size, pos + 1);
            s.problems.push_back(at(pos, "bad magic: " + std::to_string(next - pos) + " bytes that are not a record"));
            pos = next;
            continue;
        }
        if (left < fmt::Header::size) {
            s.problems.push_back(
                at(pos, "truncated: " + std::to_string(left) + " bytes, too short for a record header"));
            break;
        }
        uint32_t len = le(data, size, pos + fmt::Header::len.offset, fmt::Header::len.width);
        uint32_t type = le(data, size, pos + fmt::Header::type.offset, fmt::Header::type.width);
        if (len < fmt::Header::size) {
            s.problems.push_back(
                at(pos, type_name(type) + " len " + std::to_string(len) + " is shorter than a record header"));
            pos = find_magic(data, size, pos + magic);
            continue;
        }
        if (len > left) {
            s.problems.push_back(at(pos, "truncated: " + type_name(type) + " len " + std::to_string(len) + ", only " +
                                             std::to_string(left) + " bytes left"));
            break;
        }
        Record rec{pos, len, type, payload_of(data + pos, len, type)};
        size_t end = pos + len;
        if (type == fmt::ImageData::type.number()) {
            rec.data_offset = end;
            rec.datalen = field(rec.payload, fmt::ImageData::datalen);
            rec.padlen = field(rec.payload, fmt::ImageData::padlen);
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
bool read_file(const std::string &path, std::vector<uint8_t> &out)
{
    std::unique_ptr<FILE, int (*)(FILE *)> owned(nullptr, std::fclose);
    if (path != "-")
        owned.reset(std::fopen(path.c_str(), "rb"));
    FILE *f = path == "-" ? stdin : owned.get();
    if (!f)
        return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    return !std::ferror(f);
}

}  // namespace oakt
