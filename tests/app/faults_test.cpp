// Faults of PAPPL 1.3.1 the application must not inherit: web pages that
// crash the server, printable margins CUPS' driverless queues depend on.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app_fixture.h"
#include "app_server.h"

namespace {

class AppFaults : public apptest::ServerTest {
protected:
    AppFaults() : ServerTest({{"simplex", "oakt"}}) {}

    // The HTTP status of a page and its body.
    int get(const std::string &path, std::string &body)
    {
        std::string file = server_->dir() + "/page.html";
        proc::Result r = cupsenv::run_tool("curl", {"-s", "-o", file, "-w", "%{http_code}", server_->web_url(path)});
        body = cupsenv::read_text(file);
        std::string code(r.out.begin(), r.out.end());
        return code.empty() ? 0 : std::stoi(code);
    }
};

// Every page of the web interface answers, the add-printer page too when
// DNS-SD is unavailable, and the server is still there afterwards.  Without
// footer HTML the first page crashed PAPPL; without avahi-daemon the
// add-printer page aborted it.
TEST_F(AppFaults, WebPagesKeepTheServerUp)
{
    // Each page with the status it answers the test, an administrator on
    // this machine, with.
    struct Page {
        const char *path;
        int status;
    };
    const Page pages[] = {
        {"/", 200},
        {"/addprinter", 200},
        {"/config", 200},
        {"/network", 404},   // no network settings of its own
        {"/security", 404},  // no web-security in the server options
        {"/simplex", 200},
        {"/simplex/media", 200},
        {"/simplex/printing", 200},
        {"/simplex/config", 200},
        {"/simplex/supplies", 200},  // what a printer that answers nothing can tell
        {"/no-such-page", 404},
    };
    std::string body;
    for (const Page &page : pages) {
        const char *path = page.path;
        SCOPED_TRACE(path);
        EXPECT_EQ(get(path, body), page.status);
        // Browsing for DNS-SD printers happens after the page is sent.
        apptest::let_the_server_run(1);
        ASSERT_TRUE(server_->running()) << "the server died after " << path << ":\n" << server_->log();
    }
    EXPECT_EQ(get("/", body), 200);
    EXPECT_NE(body.find("veldprint printer application"), std::string::npos) << "no footer";
    EXPECT_EQ(get("/simplex", body), 200);
    EXPECT_NE(body.find("Veldran OAKT Printer"), std::string::npos);
}

// Geographic locations an administrator saves, from the printer's web page
// or for the system by IPP, keep the server up, however far off the map:
// PAPPL turns them into its DNS-SD LOC record at once, and did so by
// signed arithmetic that overflowed for any northern latitude or eastern
// longitude (an abort under the sanitizers) and for any number too large.
TEST_F(AppFaults, GeoLocationsKeepTheServerUp)
{
    const char *const places[][2] = {
        {"48.8584", "2.2945"}, {"90", "180"}, {"-90", "-180"}, {"1e300", "-1e300"}, {"nan", "inf"},
    };
    for (const auto &place : places) {
        SCOPED_TRACE(std::string(place[0]) + "," + place[1]);
        std::string session = server_->form_session("/simplex/config");
        ASSERT_FALSE(session.empty()) << "no form on /simplex/config";
        int status = 0;
        server_->web(
            "/simplex/config", status,
            {"--data", "session=" + session + "&geo_location_lat=" + place[0] + "&geo_location_lon=" + place[1]});
        EXPECT_EQ(status, 200);
        ASSERT_TRUE(server_->running()) << "the server died saving the printer's location:\n" << server_->log();
        std::string test =
            apptest::ipp_test("Set-System-Attributes",
                              "  ATTR name requesting-user-name root\n  GROUP system-attributes-tag\n"
                              "  ATTR uri system-geo-location geo:" +
                                  std::string(place[0]) + "\\," + place[1] + "\\,1e300\n  STATUS successful-ok\n",
                              "system-uri");
        proc::Result saved = server_->ipptool(server_->base_uri() + "/ipp/system", test);
        ASSERT_TRUE(server_->running()) << "the server died saving the system's location:\n" << server_->log();
        EXPECT_EQ(saved.status, 0) << "the system's location was not saved:\n"
                                   << std::string(saved.out.begin(), saved.out.end()) << saved.err;
    }
    std::string body;
    EXPECT_EQ(get("/simplex", body), 200);
}

// A printing default PAPPL does not know, saved from the printer's web
// page, leaves the next job printing: PAPPL took it for a value without a
// name and crashed the server on every job after it (a test page here).
TEST_F(AppFaults, UnknownContentDefaultKeepsTheServerUp)
{
    std::string session = server_->form_session("/simplex/printing");
    ASSERT_FALSE(session.empty()) << "no form on /simplex/printing";
    int status = 0;
    server_->web("/simplex/printing", status,
                 {"--data", "session=" + session + "&print-content-optimize=no-such-keyword"});
    EXPECT_EQ(status, 200);
    session = server_->form_session("/simplex");
    ASSERT_FALSE(session.empty()) << "no form on /simplex";
    server_->web("/simplex", status, {"--data", "session=" + session + "&action=print-test-page"});
    EXPECT_EQ(status, 200);
    // The test page is job 1.
    EXPECT_TRUE(
        apptest::wait_for([&] { return server_->job_state("simplex", 1) == "completed" || !server_->running(); }, 120));
    ASSERT_TRUE(server_->running()) << "the server died printing after the default was saved:\n" << server_->log();
    EXPECT_EQ(server_->job_state("simplex", 1), "completed");
}

// The part of each size the printer prints, in hundredths of a millimetre,
// at its coarsest resolution: A4 and Letter are cut to 203.87 mm wide (8.26
// inches less the clip margin) and A4 to 290.91 mm long; the smaller sizes
// lose at most the pixel a resolution rounds away.  The margins are whole
// pixels, so an edge may lie up to a pixel at 300 dpi past these figures.
const int PixelAt300 = 8;
struct PrintedSize {
    int width, length;                  // the paper
    int printed_width, printed_length;  // what the printer prints of it
};
const PrintedSize printed_sizes[] = {
    {21000, 29700, 20387, 29091},  // A4
    {21590, 27940, 20387, 27940},  // Letter
    {18415, 26670, 18415, 26670},  // Executive
    {18200, 25700, 18194, 25696},  // B5
    {14800, 21000, 14799, 20997},  // A5
    {11000, 22000, 10998, 21996},  // DL
    {16200, 22900, 16196, 22893},  // C5
    {9842, 19050, 9838, 19050},    // Monarch
};

// The margins every size advertises keep its printable area inside the area
// the printer prints, and the ready media has the same.
TEST_F(AppFaults, MarginsCoverTheClippedArea)
{
    std::string test =
        apptest::ipp_test("Get-Printer-Attributes",
                          "  ATTR keyword requested-attributes media-col-database,media-col-ready,media-col-default\n"
                          "  STATUS successful-ok\n  DISPLAY media-col-database\n  DISPLAY media-col-ready\n");
    proc::Result r = server_->ipptool(server_->printer_uri("simplex"), test);
    std::string out(r.out.begin(), r.out.end());
    ASSERT_EQ(r.status, 0) << out;
    int checked = 0;
    std::string rest = out;
    std::smatch m;
    std::regex size_and_margins(
        R"(media-bottom-margin=(\d+) media-left-margin=(\d+) media-right-margin=(\d+) media-size=\{x-dimension=(\d+) y-dimension=(\d+)\}.*?media-top-margin=(\d+))");
    while (std::regex_search(rest, m, size_and_margins)) {
        int bottom = std::stoi(m[1]), left = std::stoi(m[2]), right = std::stoi(m[3]);
        int width = std::stoi(m[4]), length = std::stoi(m[5]), top = std::stoi(m[6]);
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(length));
        EXPECT_GT(left, 0);
        EXPECT_GT(bottom, 0);
        EXPECT_EQ(left, right);
        EXPECT_EQ(top, bottom);
        const PrintedSize *known = nullptr;
        for (const PrintedSize &size : printed_sizes)
            if (size.width == width && size.length == length)
                known = &size;
        ASSERT_NE(known, nullptr) << "a size the printer does not list";
        // The right and bottom edges of the printable area lie in what is printed.
        EXPECT_LE(width - right, known->printed_width + PixelAt300) << "the right margin is too small";
        EXPECT_LE(length - bottom, known->printed_length + PixelAt300) << "the bottom margin is too small";
        checked++;
        rest = m.suffix();
    }
    // Eight sizes in the database, one ready.
    EXPECT_EQ(checked, 9) << out;
}

}  // namespace
