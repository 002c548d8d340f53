// Expected OAKT bytes built from tiny helpers, one byte string per record.
#ifndef VELDPRINT_TEST_BYTES_H
#define VELDPRINT_TEST_BYTES_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Little-endian DWORD / WORD.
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

// A whole record: header, payload, pad bytes up to 16.
inline Bytes record(uint32_t type, const Bytes &payload = {})
{
    uint32_t len = (uint32_t(payload.size()) + 27) & ~15u;
    Bytes pad = text(std::string("PAD_PAD_PAD_PAD_").substr(0, len - 12 - payload.size()));
    return cat({text("OAKT"), le32(len), le32(type), payload, pad});
}

// The bytes a memory stream collected.
struct MemStream {
    char *buf = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&buf, &size);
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
