// The JBIG header size, bounds-checked little-endian reads and problem formatting inside the reader.
#ifndef VELDPRINT_OAKT_BYTES_H
#define VELDPRINT_OAKT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace oakt {

constexpr size_t kBihSize = 20;  // a JBIG bi-level image header

// Little-endian unsigned value of n bytes at off in p, 0 when it does not fit in size.
inline uint32_t le(const uint8_t *p, size_t size, size_t off, size_t n)
{
    if (off > size || n > size - off)
        return 0;
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;)
        v = (v << 8) | p[off + i];
    return v;
}

// One problem line in the form every reader report uses.
inline std::string at(size_t offset, const std::string &message)
{
    return "offset " + std::to_string(offset) + ": " + message;
}

}  // namespace oakt

#endif
