// The reader's previews: whole-factor area averaging, edge blocks included,
// and PNG made in memory read back with libpng, pixel for pixel.
#include <gtest/gtest.h>

#include <png.h>

#include <vector>

#include "oaktread.h"

namespace {

// A bitmap from rows of '#' (black) and '.' (white).
oakt::Bitmap bitmap(const std::vector<std::string> &rows)
{
    oakt::Bitmap b;
    b.width = static_cast<uint32_t>(rows[0].size());
    b.height = static_cast<uint32_t>(rows.size());
    size_t stride = (b.width + 7) / 8;
    b.bits.assign(stride * b.height, 0);
    for (uint32_t y = 0; y < b.height; ++y)
        for (uint32_t x = 0; x < b.width; ++x)
            if (rows[y][x] == '#')
                b.bits[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    return b;
}

// A PNG in memory as 8-bit grey.
std::vector<uint8_t> grey_pixels(const std::vector<uint8_t> &png, uint32_t &width, uint32_t &height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pixels;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return pixels;
    image.format = PNG_FORMAT_GRAY;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        pixels.clear();
    width = image.width;
    height = image.height;
    return pixels;
}

TEST(Preview, ShrinkFactorFitsBothSides)
{
    struct Case {
        uint32_t w, h, max_w, max_h, factor;
    } cases[] = {
        {4832, 6872, 300, 420, 17}, {300, 420, 300, 420, 1}, {301, 10, 300, 420, 2},
        {10, 841, 300, 420, 3},     {100, 100, 0, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(oakt::shrink_factor(c.w, c.h, c.max_w, c.max_h), c.factor) << c.w << "x" << c.h;
}

// Each grey pixel is the white share of its block, rounded; the blocks cut
// by the right and bottom edges average only the pixels they have.
TEST(Preview, ShrinkAveragesEachBlock)
{
    oakt::Bitmap page = bitmap({
        "##.#..#####",
        "#...#.#####",
        "..........#",
    });
    oakt::Greymap g = oakt::shrink(page, 2);
    ASSERT_EQ(g.width, 6u);
    ASSERT_EQ(g.height, 2u);
    std::vector<uint8_t> expected = {
        64,  191, 191, 0,   0,   0,  // 3, 1, 1, 4 and 4 of 4 black; the last block 2 of 2
        255, 255, 255, 255, 255, 0,  // one row left: 0 of 2 black, the last block 1 of 1
    };
    EXPECT_EQ(g.pixels, expected);
    EXPECT_TRUE(oakt::shrink(page, 0).pixels.empty());
}

TEST(Preview, PngRoundTrips)
{
    oakt::Bitmap page = bitmap({"#.#.#.#.##", ".#.#.#.#..", "##########"});
    std::vector<uint8_t> png;
    ASSERT_TRUE(oakt::png_bytes(page, png));
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels = grey_pixels(png, w, h);
    ASSERT_EQ(w, page.width);
    ASSERT_EQ(h, page.height);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            bool black = page.bits[y * 2 + x / 8] & (0x80 >> (x % 8));
            EXPECT_EQ(pixels[y * w + x], black ? 0 : 255) << x << "," << y;
        }

    oakt::Greymap g = oakt::shrink(page, 3);
    ASSERT_TRUE(oakt::png_bytes(g, png));
    EXPECT_EQ(grey_pixels(png, w, h), g.pixels);
    EXPECT_EQ(w, g.width);

    EXPECT_FALSE(oakt::png_bytes(oakt::Bitmap{}, png));
    EXPECT_FALSE(oakt::png_bytes(oakt::Greymap{2, 2, {0, 0, 0}}, png));
}

}  // namespace
