// The test page's frame as the printer got it: whole, and inside the
// printable area.
#ifndef VELDPRINT_TEST_PAGE_FRAME_H
#define VELDPRINT_TEST_PAGE_FRAME_H

#include <string>

#include "oaktread.h"
#include "printed_test_page_drawing.h"

namespace apptest {

inline bool black(const oakt::Bitmap &b, uint32_t x, uint32_t y)
{
    return b.bits[y * ((b.width + 7) / 8) + x / 8] & (0x80 >> (x % 8));
}

// Where the frame is wrong, or "": every black pixel inside the area, and
// the area's outermost rows and columns black from end to end.
inline std::string frame_problem(const oakt::Bitmap &page, const veldapp::PrintableArea &area)
{
    if (page.width < static_cast<uint32_t>(area.width) || page.height < static_cast<uint32_t>(area.height))
        return "the printed page is smaller than the printable area";
    const uint32_t w = area.width, h = area.height;
    for (uint32_t y = 0; y < page.height; y++)
        for (uint32_t x = y < h ? w : 0; x < page.width; x++)
            if (black(page, x, y))
                return "black outside the printable area at " + std::to_string(x) + "," + std::to_string(y);
    for (uint32_t x = 0; x < w; x++)
        if (!black(page, x, 0) || !black(page, x, h - 1))
            return "the frame's top or bottom edge has a gap at x " + std::to_string(x);
    for (uint32_t y = 0; y < h; y++)
        if (!black(page, 0, y) || !black(page, w - 1, y))
            return "the frame's left or right edge has a gap at y " + std::to_string(y);
    return "";
}

// A page as sent mirrored, turned back: each row of the page's full width
// reversed.
inline oakt::Bitmap unmirrored(const oakt::Bitmap &page)
{
    oakt::Bitmap out{page.width, page.height, std::vector<uint8_t>(page.bits.size(), 0)};
    size_t stride = (page.width + 7) / 8;
    for (uint32_t y = 0; y < page.height; y++)
        for (uint32_t x = 0; x < page.width; x++)
            if (black(page, page.width - 1 - x, y))
                out.bits[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    return out;
}

}  // namespace apptest

#endif
