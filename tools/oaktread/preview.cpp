// Previews of decoded pages: whole-factor area-averaging reduction, and
// PNG files made in memory with libpng.
#include <png.h>

#include <algorithm>
#include <cstring>

#include "oaktread.h"

namespace oakt {
namespace {

// Where libpng's output goes: a byte vector, and whether memory ran out
// (no exception may cross libpng's C frames).
struct Output {
    std::vector<uint8_t> *bytes;
    bool failed = false;
};

void append_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<Output *>(png_get_io_ptr(png));
    if (out->failed)
        return;
    try {
        out->bytes->insert(out->bytes->end(), data, data + length);
    } catch (...) {
        out->failed = true;
    }
}

void no_flush(png_structp)
{
}

// Writes rows of `stride` bytes as a grey PNG of the given bit depth into
// out; 1-bit rows are inverted so that 1 bits are black.  libpng reports
// errors by longjmp, so no C++ objects with destructors live in here.
bool encode(const uint8_t *rows, size_t stride, uint32_t width, uint32_t height, int depth, Output *out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, no_flush);
    png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (depth == 1)
        png_set_invert_mono(png);  // PNG grey 0 is black, our 1 bits are black
    for (uint32_t row = 0; row < height; ++row)
        png_write_row(png, rows + row * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return !out->failed;
}

}  // namespace

uint32_t shrink_factor(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height)
{
    uint32_t f = 1;
    if (max_width > 0 && width > max_width)
        f = std::max(f, (width + max_width - 1) / max_width);
    if (max_height > 0 && height > max_height)
        f = std::max(f, (height + max_height - 1) / max_height);
    return f;
}

Greymap shrink(const Bitmap &page, uint32_t factor)
{
    Greymap out;
    const uint64_t stride = (uint64_t(page.width) + 7) / 8;
    if (factor == 0 || page.bits.size() != stride * page.height)
        return out;
    out.width = (page.width + factor - 1) / factor;
    out.height = (page.height + factor - 1) / factor;
    out.pixels.assign(size_t(out.width) * out.height, 255);
    std::vector<uint32_t> black(out.width);
    for (uint32_t gy = 0; gy < out.height; ++gy) {
        std::fill(black.begin(), black.end(), 0);
        uint32_t y1 = std::min(page.height, (gy + 1) * factor);
        for (uint32_t y = gy * factor; y < y1; ++y) {
            const uint8_t *row = page.bits.data() + y * stride;
            for (uint32_t x = 0; x < page.width; ++x)
                if (row[x >> 3] & (0x80 >> (x & 7)))
                    ++black[x / factor];
        }
        for (uint32_t gx = 0; gx < out.width; ++gx) {
            uint64_t area = uint64_t(std::min(page.width, (gx + 1) * factor) - gx * factor) * (y1 - gy * factor);
            uint64_t white = area - black[gx];
            out.pixels[size_t(gy) * out.width + gx] = uint8_t((white * 255 + area / 2) / area);
        }
    }
    return out;
}

bool png_bytes(const Bitmap &bitmap, std::vector<uint8_t> &out)
{
    const size_t stride = (size_t(bitmap.width) + 7) / 8;
    if (bitmap.width == 0 || bitmap.height == 0 || bitmap.bits.size() != stride * bitmap.height)
        return false;
    out.clear();
    Output to{&out};
    return encode(bitmap.bits.data(), stride, bitmap.width, bitmap.height, 1, &to);
}

bool png_bytes(const Greymap &greymap, std::vector<uint8_t> &out)
{
    if (greymap.width == 0 || greymap.height == 0 || greymap.pixels.size() != size_t(greymap.width) * greymap.height)
        return false;
    out.clear();
    Output to{&out};
    return encode(greymap.pixels.data(), greymap.width, greymap.width, greymap.height, 8, &to);
}

}  // namespace oakt
