// "Print Test Page" on a real server: the page it prints, at the defaults a
// client saved.  The page as drawn, at every size, is TestPage's, in
// test_page_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_fixture.h"
#include "app_server.h"
#include "test_page_frame.h"

namespace {

using apptest::AppServer;

// Presses "Print Test Page" on the printer's page.
void press_test_page(const AppServer &server, const std::string &printer)
{
    std::string session = server.form_session("/" + printer + "/");
    ASSERT_FALSE(session.empty());
    int status = 0;
    std::string answer =
        server.web("/" + printer + "/", status, {"--data", "session=" + session + "&action=print-test-page"});
    ASSERT_EQ(status, 200);
    EXPECT_NE(answer.find("Test page printed."), std::string::npos) << answer;
}

// The test page prints at the printer's defaults as a client saved them:
// paper, resolution, media type, darkness and mirror reach its records and
// rows, and its frame lies whole inside the printable area.
TEST(AppTestPage, PrintsAtThePrinterDefaults)
{
    std::unique_ptr<AppServer> server;
    apptest::start_server(server, {{"simplex", "oakt"}});
    proc::Result set = server->ipptool(
        server->printer_uri("simplex"),
        apptest::ipp_test(
            "Set-Printer-Attributes",
            " GROUP printer-attributes-tag\n"
            " ATTR resolution printer-resolution-default 300dpi\n"
            " ATTR keyword media-default iso_a5_148x210mm\n"
            " ATTR collection media-col-default {\n"
            "  MEMBER collection media-size { MEMBER integer x-dimension 14800 MEMBER integer y-dimension 21000 }\n"
            "  MEMBER keyword media-size-name iso_a5_148x210mm\n  MEMBER keyword media-type labels\n }\n"
            " ATTR integer print-darkness-default 50\n ATTR boolean mirror-image-default true\n"
            " STATUS successful-ok\n"));
    ASSERT_EQ(set.status, 0) << std::string(set.out.begin(), set.out.end());
    ASSERT_NO_FATAL_FAILURE(press_test_page(*server, "simplex"));
    apptest::JobResult job = server->wait_job("simplex", 1, "Test Page");
    ASSERT_EQ(job.state, "completed") << server->log();
    cupsenv::Printed printed = cupsenv::decode_stream(job.output);
    ASSERT_TRUE(printed.problems.empty()) << printed.problems.front();
    ASSERT_EQ(printed.stream.docs.size(), 1u);
    const oakt::Document &doc = printed.stream.docs[0];
    EXPECT_EQ(doc.paper, 11u);  // A5
    EXPECT_EQ(doc.resx, 300u);
    EXPECT_EQ(doc.media, 3u);    // labels
    EXPECT_EQ(doc.density, 4u);  // 50 configured + 50 default: darkest
    EXPECT_EQ(doc.duplex, 0u);
    veldapp::TestPageSpec a5;
    a5.resolution = 300;
    a5.width_hmm = 14800;
    a5.length_hmm = 21000;
    EXPECT_EQ(apptest::frame_problem(apptest::unmirrored(printed.pages[0]), veldapp::printable_area(a5)), "")
        << "the page is not the mirrored test page";
    EXPECT_NE(apptest::frame_problem(printed.pages[0], veldapp::printable_area(a5)), "") << "the page is not mirrored";
}

}  // namespace
