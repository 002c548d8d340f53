// The printers' icons, as printer-icons and the web pages show them: PNG
// images drawn at build time by draw_icons.cpp, one set per model, at the
// three sizes PAPPL serves.
#ifndef VELDPRINT_APP_OAKT_ICONS_H
#define VELDPRINT_APP_OAKT_ICONS_H

#include <cstddef>

namespace veldapp {

struct IconPng {
    const unsigned char *data;
    size_t size;
};

// The sizes, smallest first, in pixels: icon-sm, icon-md, icon-lg.
constexpr int icon_sizes[3] = {48, 128, 512};

// The model's three icons, in the order of icon_sizes.
const IconPng *oakt_icons(bool two_sided);

}  // namespace veldapp

#endif
