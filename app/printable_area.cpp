/*
 * Turns a page size into pixels and asks the encoder's page geometry how much of that page it
 * keeps, never reporting more than the page itself.
 */
#include "printable_area.h"

#include <algorithm>

#include "page_settings.h"

namespace veldapp {

int page_pixels(int hundredths_mm, int resolution)
{
    // 210 mm (21000) at 300 dpi gives 6300000 / 2540 = 2480 pixels, truncated; the long long keeps
    // the product from overflowing int.
    return static_cast<int>(static_cast<long long>(hundredths_mm) * resolution / 2540);
}

PrintableArea printable_area(int width_hmm, int length_hmm, int resolution)
{
    veld::PageSettings s;
    s.resolution_x = s.resolution_y = resolution;
    s.width = page_pixels(width_hmm, resolution);
    s.height = page_pixels(length_hmm, resolution);
    // Rounds up to whole bytes at eight pixels a byte.
    s.bytes_per_line = (s.width + 7) / 8;
    veld::PageGeometry g = veld::page_geometry(s);
    return {std::min(s.width, g.kept_width), std::min(s.height, g.kept_height)};
}

}  // namespace veldapp
