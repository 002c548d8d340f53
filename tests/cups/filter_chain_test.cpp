// The real CUPS filter chain through cupsfilter: a PDF goes through
// pdftopdf, gstoraster (Ghostscript) and our filter with the compiled PPDs.
// The raster our filter is given is kept on the way, and every printed page
// is decoded and compared with it pixel for pixel; every option chosen must
// arrive in the records.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cups_env.h"

namespace {

using cupsenv::TempDir;

// One print: model, document, cupsfilter options, and what the records must say.
struct ChainCase {
    const char *name;
    const char *ppd;
    const char *document;
    std::vector<std::string> options;
    uint32_t paper, resolution, media, density;
    bool mirror;
    uint32_t duplex, short_edge, copies;
};

// Test names and failure reports show a case by its name.
void PrintTo(const ChainCase &c, std::ostream *os)
{
    *os << c.name;
}

// Every value of every option appears at least once: eight page sizes, three
// resolutions, eight media types, five densities, mirroring, both duplex
// bindings, copies; PPD option names and their IPP equivalents.
// A table laid out by hand: one case to a row.
// clang-format off
const ChainCase kCases[] = {
    {"SimplexDefaults", "veldsimp.ppd", "pages.ps", {}, 9, 600, 0, 2, false, 0, 0, 1},
    {"LetterThickLightestMirrored300dpi", "veldsimp.ppd", "pages.ps",
     {"-o", "PageSize=Letter", "-o", "Resolution=300dpi", "-o", "MediaType=Thick", "-o", "PrintDensity=Lightest",
      "-o", "MirrorImage=True", "-n", "2"},
     1, 300, 1, 0, true, 0, 0, 2},
    {"Letter1200dpi", "veldsimp.ppd", "pages.ps", {"-o", "media=Letter", "-o", "Resolution=1200dpi"},
     1, 1200, 0, 2, false, 0, 0, 1},
    {"ExecutiveTracingDarkestSample1200dpi", "veldsimp.ppd", "sample.ps",
     {"-o", "PageSize=Executive", "-o", "Resolution=1200dpi", "-o", "MediaType=Tracing", "-o",
      "PrintDensity=Darkest"},
     7, 1200, 6, 4, false, 0, 0, 1},
    {"EnvelopeDLLabelsLight", "veldsimp.ppd", "pages.ps",
     {"-o", "PageSize=EnvDL", "-o", "MediaType=Labels", "-o", "PrintDensity=Light"}, 27, 600, 3, 1, false, 0, 0, 1},
    {"EnvelopeMonarchTransparencyDark300dpi", "veldsimp.ppd", "pages.ps",
     {"-o", "PageSize=EnvMonarch", "-o", "MediaType=Transparency", "-o", "PrintDensity=Dark", "-o",
      "Resolution=300dpi"},
     37, 300, 4, 3, false, 0, 0, 1},
    {"DuplexLongEdgeB5Envelope", "velddupl.ppd", "pages.ps",
     {"-o", "Duplex=DuplexNoTumble", "-o", "PageSize=B5", "-o", "MediaType=Envelope"}, 13, 600, 2, 2, false, 1, 0, 1},
    {"DuplexShortEdgeA5RecycledCopies", "velddupl.ppd", "pages.ps",
     {"-o", "sides=two-sided-short-edge", "-o", "media=A5", "-o", "MediaType=Recycled", "-n", "3"},
     11, 600, 5, 2, false, 1, 1, 3},
    {"DuplexModelSimplexEnvelopeC5ThinMirrored1200dpi", "velddupl.ppd", "pages.ps",
     {"-o", "PageSize=EnvC5", "-o", "MediaType=Thin", "-o", "Resolution=1200dpi", "-o", "MirrorImage=True"},
     28, 1200, 7, 2, true, 0, 0, 1},
    {"DuplexA4Sample1200dpi", "velddupl.ppd", "sample.ps",
     {"-o", "Duplex=DuplexTumble", "-o", "Resolution=1200dpi", "-o", "MediaType=Plain"}, 9, 1200, 0, 2, false, 1, 1,
     1},
};
// clang-format on

// The raster pages in the order the printer gets them: in pairs even page
// first for a two-sided job, a blank (-1) before a last odd page.
std::vector<int> print_order(size_t pages, bool duplex)
{
    std::vector<int> order;
    for (size_t i = 0; i < pages; i++) {
        if (!duplex)
            order.push_back((int)i);
        else if (i % 2 == 1)
            order.insert(order.end(), {(int)i, (int)i - 1});
        else if (i + 1 == pages)
            order.insert(order.end(), {-1, (int)i});
    }
    return order;
}

// Pages of the test documents.
size_t pages_of(const std::string &document)
{
    return document == "sample.ps" ? 4 : 3;
}

class FilterChain : public ::testing::TestWithParam<ChainCase> {};

// Runs the chain with our filter behind a raster-capturing wrapper, then
// checks the records and images of every document.
TEST_P(FilterChain, PrintsTheRasterWithEveryOption)
{
    const ChainCase &c = GetParam();
    TempDir dir("chain");
    cupsenv::make_pdf(c.document, dir / "doc.pdf");
    cupsenv::make_dir(dir / "wrap");
    for (const char *filter : {"veldprint", "veldprintd"})
        cupsenv::write_text(dir / "wrap" + "/" + filter,
                            cupsenv::capture_wrapper(cupsenv::bin_dir() + "/" + filter, dir / "raster"), 0755);
    cupsenv::make_server_bin(dir / "serverbin",
                             {{"veldprint", dir / "wrap/veldprint"}, {"veldprintd", dir / "wrap/veldprintd"}});
    cupsenv::write_text(dir / "cups-files.conf", "ServerBin " + dir / "serverbin" + "\n");

    std::vector<std::string> args = {"-c", dir / "cups-files.conf", "-p", cupsenv::built_ppd(c.ppd), "-e",
                                     "-m", "printer/oakt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir / "doc.pdf");
    proc::Result run = cupsenv::run_tool("cupsfilter", args, {}, 240000, dir / "out.oakt");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("ERROR:"), std::string::npos) << run.err;

    std::vector<cupsenv::RasterPage> raster = cupsenv::read_raster(dir / "raster");
    // pdftopdf passes the pages on one for one: a two-sided job of three
    // pages reaches our filter as three pages, the blank is ours to add.
    ASSERT_EQ(raster.size(), pages_of(c.document)) << "pages reaching the filter";
    for (const cupsenv::RasterPage &page : raster) {
        // The PPD's choices as Ghostscript put them in the header.
        EXPECT_EQ(page.header.HWResolution[0], c.resolution);
        EXPECT_EQ(page.header.cupsMediaType, c.media);
        EXPECT_EQ(page.header.cupsCompression, c.density);
        EXPECT_EQ(page.header.cupsInteger[0], c.mirror ? 1u : 0u);
        EXPECT_EQ(page.header.cupsColorSpace, (unsigned)CUPS_CSPACE_K);
    }

    cupsenv::Printed printed = cupsenv::decode_stream(cupsenv::read_bytes(dir / "out.oakt"));
    EXPECT_TRUE(printed.problems.empty()) << printed.problems.front();
    std::vector<int> order = print_order(raster.size(), c.duplex != 0);
    ASSERT_EQ(printed.stream.docs.size(), order.size());
    for (size_t i = 0; i < order.size(); i++) {
        SCOPED_TRACE("document " + std::to_string(i + 1));
        const oakt::Document &doc = printed.stream.docs[i];
        const cupsenv::RasterPage &source = raster[order[i] < 0 ? raster.size() - 1 : (size_t)order[i]];
        EXPECT_EQ(doc.paper, c.paper);
        EXPECT_EQ(doc.resx, c.resolution);
        EXPECT_EQ(doc.resy, c.resolution);
        EXPECT_EQ(doc.media, c.media);
        EXPECT_EQ(doc.density, c.density);
        EXPECT_EQ(doc.copies, c.copies);
        EXPECT_EQ(doc.duplex, c.duplex);
        EXPECT_EQ(doc.short_edge, c.short_edge);
        EXPECT_EQ(doc.copies_duplex, c.duplex ? 0u : 0xFFFFFFFFu);
        // The imageable areas keep every page inside the printable area:
        // the whole raster is printed, nothing is clipped.
        EXPECT_EQ(doc.width, (source.header.cupsWidth + 31) & ~31u);
        EXPECT_EQ(doc.height, source.header.cupsHeight);
        ASSERT_EQ(printed.pages[i].width, doc.width);
        if (order[i] < 0) {
            EXPECT_TRUE(cupsenv::all_white(printed.pages[i])) << "the completing page is not blank";
            continue;
        }
        oakt::Bitmap expected = cupsenv::top_left(source.image, doc.width, doc.height, c.mirror);
        EXPECT_TRUE(printed.pages[i].bits == expected.bits) << "page image differs from raster page " << order[i] + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Cupsfilter, FilterChain, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChainCase> &info) { return info.param.name; });

// The clipping case the PPDs never produce: a page size without margins
// wider and longer than the printable area, through the same chain.  Only
// the top-left part is printed.
TEST(FilterChainClipping, KeepsTheTopLeftPartOfAnOversizePage)
{
    TempDir dir("clip");
    cupsenv::make_pdf("pages.ps", dir / "doc.pdf");
    cupsenv::make_dir(dir / "wrap");
    cupsenv::write_text(dir / "wrap/veldprint",
                        cupsenv::capture_wrapper(cupsenv::bin_dir() + "/veldprint", dir / "raster"), 0755);
    cupsenv::make_server_bin(dir / "serverbin", {{"veldprint", dir / "wrap/veldprint"}});
    cupsenv::write_text(dir / "cups-files.conf", "ServerBin " + dir / "serverbin" + "\n");
    // The simplex model with A4 printable to its edges: Ghostscript then
    // renders the whole 595 x 842 point page.
    std::string ppd = cupsenv::read_text(cupsenv::built_ppd("veldsimp.ppd"));
    const std::string area = "*ImageableArea A4/A4: \"0 17.375 577.875 842\"";
    size_t at = ppd.find(area);
    ASSERT_NE(at, std::string::npos) << "the A4 imageable area of the model changed";
    ppd.replace(at, area.size(), "*ImageableArea A4/A4: \"0 0 595 842\"");
    cupsenv::write_text(dir / "edge.ppd", ppd);

    proc::Result run = cupsenv::run_tool(
        "cupsfilter",
        {"-c", dir / "cups-files.conf", "-p", dir / "edge.ppd", "-e", "-m", "printer/oakt", dir / "doc.pdf"}, {},
        240000, dir / "out.oakt");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<cupsenv::RasterPage> raster = cupsenv::read_raster(dir / "raster");
    cupsenv::Printed printed = cupsenv::decode_stream(cupsenv::read_bytes(dir / "out.oakt"));
    ASSERT_TRUE(printed.problems.empty()) << printed.problems.front();
    ASSERT_EQ(raster.size(), 3u);
    ASSERT_EQ(printed.stream.docs.size(), 3u);
    for (size_t i = 0; i < raster.size(); i++) {
        const oakt::Document &doc = printed.stream.docs[i];
        // 4958 x 7017 pixels at 600 dpi; 8.26 x 11.69 inches less 0.236 inch
        // on both axes, the width rounded up to 32 pixels.
        EXPECT_EQ(raster[i].header.cupsWidth, 4958u);
        EXPECT_EQ(raster[i].header.cupsHeight, 7017u);
        EXPECT_EQ(doc.width, 4832u);
        EXPECT_EQ(doc.height, 6872u);
        EXPECT_TRUE(printed.pages[i].bits == cupsenv::top_left(raster[i].image, doc.width, doc.height, false).bits)
            << "page " << i + 1;
        EXPECT_EQ(cupsenv::count_marks(printed.pages[i], 600, 600), (int)i + 1);
    }
}

}  // namespace
