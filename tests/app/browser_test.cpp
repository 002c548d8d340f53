// The web interface in a real browser: headless chromium, driven by
// playwright-core, saves new printing defaults on the printer's page, and a
// job printed afterwards carries them in its records; "Print Test Page" and
// "What the printer got" as a user clicks through them, the pictures
// compared with the page decoded from the device's stream.  The screenshots stay
// in the build folder's test-artifacts/browser/.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "app_server.h"
#include "browser_env.h"
#include "raster_fixture.h"
#include "test_page_frame.h"

namespace {

using apptest::AppServer;
using apptest::black;

// Runs the browser script; its output when it failed.
bool run_browser(const AppServer &server, const apptest::Browser &browser, const std::string &mode, std::string &out)
{
    std::string shots = cupsenv::bin_dir() + "/test-artifacts/browser";
    proc::Result r = cupsenv::run_tool(
        "node",
        {std::string(VELDPRINT_BROWSER_SCRIPTS) + "/web_defaults.js", server.web_url(""), "simplex", shots, mode},
        apptest::browser_env(browser, server.dir()), 180000);
    out = std::string(r.out.begin(), r.out.end()) + r.err;
    return r.status == 0;
}

TEST_F(AppBrowser, SavedDefaultsReachTheNextJob)
{
    AppServer server("browser");
    ASSERT_TRUE(server.running()) << server.trouble();
    std::string why, out;
    ASSERT_TRUE(server.add_printer("simplex", "oakt", why)) << why;
    ASSERT_TRUE(run_browser(server, browser_, "defaults", out)) << out;

    // A job without options: darkest density and mirrored rows.
    fixture::Page page = fixture::make_page(1744, 2480, fixture::Pattern::Marks, 300, 300, 2);  // A5 at 300 dpi
    std::string file = server.dir() + "/a5.pwg";
    ASSERT_TRUE(fixture::write_file(file, fixture::raster_bytes({page}, CUPS_RASTER_WRITE_PWG)));
    apptest::JobResult job =
        server.print("simplex", file, "image/pwg-raster",
                     {"keyword media iso_a5_148x210mm", "resolution printer-resolution 300dpi"}, why);
    ASSERT_EQ(job.state, "completed") << why;
    cupsenv::Printed printed = cupsenv::decode_stream(job.output);
    ASSERT_TRUE(printed.problems.empty()) << printed.problems.front();
    ASSERT_EQ(printed.stream.docs.size(), 1u);
    EXPECT_EQ(printed.stream.docs[0].density, 4u);
    oakt::Bitmap sent{page.header.cupsWidth, page.header.cupsHeight, page.rows};
    EXPECT_TRUE(printed.pages[0].bits ==
                cupsenv::top_left(sent, printed.stream.docs[0].width, printed.stream.docs[0].height, true).bits)
        << "the page is not mirrored";
    EXPECT_TRUE(run_browser(server, browser_, "jobs", out)) << out;
    EXPECT_TRUE(server.running()) << server.log();
}

// A PNG file as 8-bit grey, 0 black; empty when it cannot be read.
struct Grey {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
Grey read_png(const std::string &path)
{
    Grey g;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return g;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return g;
    g.width = image.width;
    g.height = image.height;
    g.pixels = std::move(pixels);
    return g;
}

// How far the preview is from the device's page scaled down block by
// block: the largest difference of a preview pixel from the white share of
// its block, in grey levels; -1 when the sizes do not match any factor.
int preview_distance(const Grey &preview, const oakt::Bitmap &page)
{
    if (preview.width == 0)
        return -1;
    uint32_t f = (page.width + preview.width - 1) / preview.width;
    if ((page.width + f - 1) / f != preview.width || (page.height + f - 1) / f != preview.height)
        return -1;
    int worst = 0;
    for (uint32_t py = 0; py < preview.height; py++)
        for (uint32_t px = 0; px < preview.width; px++) {
            unsigned area = 0, white = 0;
            for (uint32_t y = py * f; y < std::min(page.height, (py + 1) * f); y++)
                for (uint32_t x = px * f; x < std::min(page.width, (px + 1) * f); x++) {
                    area++;
                    white += !black(page, x, y);
                }
            int expected = static_cast<int>(255.0 * white / area + 0.5);
            worst = std::max(worst, std::abs(expected - preview.pixels[py * preview.width + px]));
        }
    return worst;
}

// The full-size picture against the page: every pixel alike.
bool same_page(const Grey &full, const oakt::Bitmap &page)
{
    if (full.width != page.width || full.height != page.height)
        return false;
    for (uint32_t y = 0; y < page.height; y++)
        for (uint32_t x = 0; x < page.width; x++)
            if ((full.pixels[y * full.width + x] == 0) != black(page, x, y))
                return false;
    return true;
}

TEST_F(AppBrowser, TestPageAndWhatThePrinterGot)
{
    std::unique_ptr<AppServer> server;
    apptest::start_server(server, {{"duplex", "oakt_duplex"}});
    std::string shots = cupsenv::bin_dir() + "/test-artifacts/browser", pictures = server->dir() + "/pictures";
    proc::Result r = cupsenv::run_tool("node",
                                       {std::string(VELDPRINT_BROWSER_SCRIPTS) + "/test_page_history.js",
                                        server->web_url(""), "duplex", "2", shots, pictures},
                                       apptest::browser_env(browser_, server->dir()), 600000);
    ASSERT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end()) << r.err << server->log();

    // What the device got: the two-sided test print, back (page 2) first.
    apptest::JobResult job = server->wait_job("duplex", 1, "Test Page");
    ASSERT_EQ(job.state, "completed") << server->log();
    cupsenv::Printed printed = cupsenv::decode_stream(job.output);
    ASSERT_TRUE(printed.problems.empty()) << printed.problems.front();
    ASSERT_EQ(printed.stream.docs.size(), 2u);
    for (const oakt::Document &doc : printed.stream.docs) {
        EXPECT_EQ(doc.duplex, 1u);
        EXPECT_EQ(doc.resx, 600u);
        EXPECT_EQ(doc.paper, 9u);  // A4, the default
    }

    // The pictures the browser got for the first page, against that page.
    Grey full = read_png(pictures + "/full-1.png"), preview = read_png(pictures + "/preview-1.png");
    EXPECT_TRUE(same_page(full, printed.pages[0])) << "the full-size picture is not the page the device got";
    EXPECT_LT(preview.width, printed.pages[0].width / 4);
    int distance = preview_distance(preview, printed.pages[0]);
    EXPECT_GE(distance, 0) << "the preview is " << preview.width << "x" << preview.height;
    EXPECT_LE(distance, 1) << "the preview is not the page scaled down";
    EXPECT_TRUE(server->running()) << server->log();
}

}  // namespace
