// Page settings taken from the raster header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "frame/settings.h"
#include "raster_fixture.h"

namespace {

TEST(Settings, PaperCodeComesFromThePageLengthOnly)
{
    struct Case {
        unsigned width, length;
        int code;
    } cases[] = {{595, 842, 9}, {842, 595, 11}, {612, 792, 1}, {522, 756, 7}, {516, 729, 13}, {312, 624, 27},
                 {459, 649, 28}, {279, 540, 37}, {595, 841, 256}, {595, 843, 256}, {0, 0, 256}};
    for (const Case &c : cases) {
        cups_page_header2_t h = fixture::make_header(4960, 100);
        h.PageSize[0] = c.width;
        h.PageSize[1] = c.length;
        StartPage(nullptr, &h);
        EXPECT_EQ(PaperCode, c.code) << c.width << "x" << c.length;
    }
}

TEST(Settings, DensityIsClampedAsASignedValue)
{
    struct Case {
        unsigned compression;
        int level;
    } cases[] = {{7, 4}, {4, 4}, {2, 2}, {0, 0}, {4294967295u, 0}, {2147483648u, 0}};
    for (const Case &c : cases) {
        cups_page_header2_t h = fixture::make_header(64, 1);
        h.cupsCompression = c.compression;
        StartPage(nullptr, &h);
        EXPECT_EQ(DensityLevel, c.level) << c.compression;
    }
}

TEST(Settings, EverySettingFromItsField)
{
    cups_page_header2_t h = fixture::make_header(5100, 6600, 300, 1200);
    h.NumCopies = 3;
    h.MirrorPrint = CUPS_TRUE;
    h.cupsInteger[0] = 0;
    h.MediaPosition = 3;
    h.ManualFeed = CUPS_TRUE;
    h.cupsMediaType = 12;
    h.cupsBitsPerColor = 1;
    h.Duplex = CUPS_TRUE;
    StartPage(nullptr, &h);
    EXPECT_EQ(ResX, 300);
    EXPECT_EQ(ResY, 1200);
    EXPECT_EQ(Copies, 3);
    EXPECT_EQ(Mirror, 0);  // MirrorPrint is not what mirrors
    EXPECT_EQ(SourceCode, 7);
    EXPECT_EQ(MediaCode, 12);
    EXPECT_EQ(ColorBits, 1u);
    EXPECT_EQ(PageWidth, 5100);
    EXPECT_EQ(PageHeight, 6600);
    EXPECT_EQ(Duplex, 1);  // the streaming program takes it here
    h.MirrorPrint = CUPS_FALSE;
    h.cupsInteger[0] = 5;
    h.Duplex = CUPS_FALSE;
    StartPage(nullptr, &h);
    EXPECT_EQ(Mirror, 5);
    EXPECT_EQ(Duplex, 0);
}

TEST(Settings, EndPageReleasesThePageImageOnce)
{
    ImageBuffer = static_cast<unsigned char *>(malloc(16));
    EndPage();
    EXPECT_EQ(ImageBuffer, nullptr);
    EndPage();
    EXPECT_EQ(ImageBuffer, nullptr);
}

}  // namespace
