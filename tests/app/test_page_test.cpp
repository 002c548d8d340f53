// The test page at every size and resolution of both models: drawn,
// encoded by the job encoder with each model's pairing rule, decoded back
// by the stream reader.  The printer gets exactly the drawn page's
// printable part, the frame lies inside the printable area with all four
// edges whole, and the two-sided model's back says page 2.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <string>
#include <vector>

#include "cups_env.h"
#include "job_encoder.h"
#include "oaktread.h"
#include "paper_sizes.h"
#include "printed_test_page_drawing.h"
#include "test_page_frame.h"

namespace {

using veldapp::TestPageSpec;

// A 16x16 ordered (Bayer) halftone: any threshold matrix does for the
// geometry; the application hands the printer's own.
struct Bayer {
    // Read as m[y][x]: 16 rows of 16 thresholds.
    veldapp::Halftone m;
    Bayer()
    {
        // Builds each threshold by interleaving bits, lowest first: bit b of x^y goes to bit
        // 2*(3-b)+1 and bit b of y to bit 2*(3-b). For x=1, y=0 that gives 128; for x=0, y=1, 192;
        // for x=1, y=1, 64; for x=0, y=0, 0. Each cell gets a different value in 0..255.
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                int v = 0;
                for (int bit = 0; bit < 4; bit++) {
                    int xb = (x >> bit) & 1, yb = (y >> bit) & 1;
                    v |= ((xb ^ yb) << (2 * (3 - bit) + 1)) | (yb << (2 * (3 - bit)));
                }
                m[y][x] = static_cast<unsigned char>(v);
            }
    }
};

// The name is also passed as the spec's model; the rule is what the encoder pairs pages by.
struct Model {
    const char *name;
    veld::JobRule rule;
    bool two_sided;
};
const Model models[] = {{"Veldran OAKT Printer", veld::JobRule::Streaming, false},
                        {"Veldran OAKT Duplex Printer", veld::JobRule::DuplexPairs, true}};
const int resolutions[] = {300, 600, 1200};
// Carries width, height and bits over, without the page's bytes_per_line.
oakt::Bitmap as_bitmap(const veldapp::PageImage &page)
{
    return {static_cast<uint32_t>(page.width), static_cast<uint32_t>(page.height), page.bits};
}

TEST(TestPage, EveryModelResolutionAndPaper)
{
    Bayer halftone;
    for (const Model &model : models)
        for (int res : resolutions)
            for (const apptest::Size &size : apptest::sizes) {
                const char *paper = size.pwg;
                SCOPED_TRACE(std::string(model.name) + ", " + std::to_string(res) + " dpi, " + paper);
                // Null for a PWG name libcups does not know, which fails this size instead of
                // reading through it.
                pwg_media_t *media = pwgMediaForPWG(paper);
                ASSERT_NE(media, nullptr);
                TestPageSpec spec;
                spec.model = model.name;
                spec.two_sided = model.two_sided;
                spec.resolution = res;
                spec.paper = paper;
                // PWG media sizes are in hundredths of a millimetre, the unit the spec's _hmm
                // fields take.
                spec.width_hmm = media->width;
                spec.length_hmm = media->length;
                spec.media_type = "stationery";
                veldapp::PrintableArea area = veldapp::printable_area(spec);

                // The pages as the driver encodes them.
                std::vector<veldapp::PageImage> drawn;
                veld::Document doc;
                veld::DocumentSink sink(doc);
                veld::JobEncoder encoder(model.rule, sink);
                // Pages are numbered from 1. Each drawn image is kept so the decoded output can be
                // compared with it later.
                for (int n = 1; n <= veldapp::test_page_count(spec); n++) {
                    drawn.push_back(veldapp::draw_test_page(spec, n, halftone.m));
                    const veldapp::PageImage &page = drawn.back();
                    ASSERT_FALSE(page.bits.empty());
                    veld::PageSettings s;
                    s.resolution_x = s.resolution_y = res;
                    s.width = page.width;
                    s.height = page.height;
                    s.bytes_per_line = page.bytes_per_line;
                    s.duplex = model.two_sided;
                    ASSERT_TRUE(encoder.start_page(s).ok());
                    // Row y starts at y * bytes_per_line. The size_t cast keeps that product out
                    // of int arithmetic.
                    for (int y = 0; y < page.height; y++)
                        ASSERT_TRUE(
                            encoder.add_row(&page.bits[size_t(y) * page.bytes_per_line], page.bytes_per_line).ok());
                    ASSERT_TRUE(encoder.end_page().ok());
                    // Every page goes through start_page, its rows, end_page and deliver_page, in
                    // that order, before finish.
                    ASSERT_TRUE(encoder.deliver_page().ok());
                }
                ASSERT_TRUE(encoder.finish().ok());
                std::vector<uint8_t> bytes;
                // Gathers the encoded document into one byte vector for the stream reader.
                doc.each_block([&](const unsigned char *block, size_t n) {
                    bytes.insert(bytes.end(), block, block + n);
                    return true;
                });

                cupsenv::Printed printed = cupsenv::decode_stream(bytes);
                // The streamed message is evaluated only on failure, so front() is never called on
                // an empty list.
                ASSERT_TRUE(printed.problems.empty()) << printed.problems.front();
                // Fixes the page count here, so the index loop below stays in range.
                ASSERT_EQ(printed.pages.size(), drawn.size());
                // Two-sided pages go out in pairs, the back (page 2) first.
                std::vector<int> order = model.two_sided ? std::vector<int>{1, 0} : std::vector<int>{0};
                for (size_t i = 0; i < order.size(); i++) {
                    const oakt::Bitmap &got = printed.pages[i];
                    EXPECT_EQ(apptest::frame_problem(got, area), "") << "document " << i + 1;
                    // The drawn page is cut to the size the printer got before comparing, so the
                    // bits must match exactly the printable part.
                    EXPECT_TRUE(got.bits ==
                                cupsenv::top_left(as_bitmap(drawn[order[i]]), got.width, got.height, false).bits)
                        << "document " << i + 1 << " is not page " << order[i] + 1 << " as drawn";
                }
                if (model.two_sided) {
                    // Without this, a swapped pair would pass the comparison above unnoticed.
                    EXPECT_NE(drawn[0].bits, drawn[1].bits) << "the back looks like the front";
                }
            }
}

// The PWG raster file the application prints: one page, or two marked
// two-sided, each the page drawn.
TEST(TestPage, RasterFileHoldsTheDrawnPages)
{
    Bayer halftone;
    cupsenv::TempDir dir("test-page-raster");
    for (const Model &model : models) {
        SCOPED_TRACE(model.name);
        TestPageSpec spec;
        spec.model = model.name;
        spec.two_sided = model.two_sided;
        spec.resolution = 300;
        spec.paper = "iso_a5_148x210mm";
        spec.width_hmm = 14800;
        spec.length_hmm = 21000;
        spec.media_type = "labels";
        // Mirrored, on label stock, at 300 dpi on A5 (14800 x 21000 hundredths of a millimetre).
        spec.mirror = true;
        std::string path = dir / "page.pwg", why;
        ASSERT_TRUE(veldapp::write_test_print(path, spec, halftone.m, why)) << why;
        std::vector<cupsenv::RasterPage> pages = cupsenv::read_raster(path);
        // Expects two pages when the model is two-sided and one otherwise.
        ASSERT_EQ(pages.size(), model.two_sided ? 2u : 1u);
        for (size_t i = 0; i < pages.size(); i++) {
            EXPECT_EQ(pages[i].header.Duplex, model.two_sided ? CUPS_TRUE : CUPS_FALSE);
            EXPECT_EQ(pages[i].header.HWResolution[0], 300u);
            EXPECT_EQ(pages[i].header.cupsBitsPerPixel, 1u);
            // Draws the page again from the same spec and halftone, so this relies on drawing
            // being repeatable; page numbers again start at 1.
            EXPECT_TRUE(pages[i].image.bits == veldapp::draw_test_page(spec, int(i) + 1, halftone.m).bits);
        }
    }
}

}  // namespace
