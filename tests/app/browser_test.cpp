// The web interface in a real browser: headless chromium, driven by
// playwright-core, saves new printing defaults on the printer's page, and a
// job printed afterwards carries them in its records.  The screenshots stay
// in the build folder's test-artifacts/browser/.
#include <gtest/gtest.h>

#include <string>

#include "app_server.h"
#include "browser_env.h"
#include "raster_fixture.h"

namespace {

using apptest::AppServer;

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

}  // namespace
