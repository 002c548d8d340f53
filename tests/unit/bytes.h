// Expected OAKT bytes built from tiny helpers, one byte string per record,
// and the bytes the core's sinks collected.
#ifndef VELDPRINT_TEST_BYTES_H
#define VELDPRINT_TEST_BYTES_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "oakt_format.h"
#include "sink.h"

using Bytes = std::vector<uint8_t>;

// Little-endian 32 and 16 bits.
inline Bytes le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline Bytes le16(uint16_t v)
{
    return {uint8_t(v), uint8_t(v >> 8)};
}

// Concatenation.
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// A field of n bytes: the text, then zero bytes.
inline Bytes field(const std::string &s, size_t n)
{
    Bytes b(n, 0);
    memcpy(b.data(), s.data(), s.size() < n ? s.size() : n);
    return b;
}

// The first n pad bytes.
inline Bytes pad(size_t n)
{
    return text(std::string("PAD_PAD_PAD_PAD_").substr(0, n));
}

// A whole record: header, payload, pad bytes up to 16.  The type number is
// the stream reader's, not the encoder's.
inline Bytes record(const oakt::format::RecordType &type, const Bytes &payload = {})
{
    uint32_t len = (uint32_t(payload.size()) + 27) & ~15u;
    return cat({text("OAKT"), le32(len), Bytes(type.number_bytes, type.number_bytes + 4), payload,
                pad(len - 12 - payload.size())});
}

inline Bytes slice(const Bytes &b, size_t from, size_t n)
{
    return Bytes(b.begin() + (long)from, b.begin() + (long)(from + n));
}

// The bytes of a document built in memory.
inline Bytes bytes_of(const veld::Document &doc)
{
    Bytes out;
    doc.each_block([&](const unsigned char *block, size_t n) {
        out.insert(out.end(), block, block + n);
        return true;
    });
    return out;
}

// A memory stream (open_memstream) and the bytes it collected.
struct MemStream {
    char *buf = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&buf, &size);
    MemStream() = default;
    MemStream(const MemStream &) = delete;
    MemStream &operator=(const MemStream &) = delete;
    Bytes bytes()
    {
        fflush(fp);
        return Bytes(buf, buf + size);
    }
    ~MemStream()
    {
        fclose(fp);
        free(buf);
    }
};

#endif
