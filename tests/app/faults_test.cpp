// Faults of PAPPL 1.3.1 the application must not inherit: web pages that
// crash the server, printable margins CUPS' driverless queues depend on.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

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

// A select of a web form as a browser reads it: its options and the one
// selected ("" for none, the first option, "None").
struct Select {
    std::vector<std::string> options;
    std::string selected;
};

// The select a page names `name`; false when the page has no control of
// that name, so that a browser would send nothing for it.
bool find_select(const std::string &page, const std::string &name, Select &select)
{
    std::smatch m;
    if (!std::regex_search(page, m, std::regex("<select name=\"" + name + "\"[^>]*>([\\s\\S]*?)</select>")))
        return false;
    std::string options = m[1];
    std::regex option("<option( value=\"([^\"]*)\")?( selected)?>([^<]*)</option>");
    select = Select{};
    for (auto it = std::sregex_iterator(options.begin(), options.end(), option); it != std::sregex_iterator(); ++it) {
        std::string value = (*it)[1].matched ? std::string((*it)[2]) : std::string((*it)[4]);
        select.options.push_back(value);
        if ((*it)[3].matched)
            select.selected = value;
    }
    return true;
}

// The Security page's Users form, posted as a browser posts it: every
// control the form names with its chosen option.  PAPPL wrote its two
// selects without "name=", so a browser sent neither group and "Save
// Changes" saved nothing.  A print group is saved for the server and its
// printer, shown again and kept in the saved state; "None" takes it away.
TEST(AppWebSecurity, UsersFormSavesThePrintGroup)
{
    AppServer server("users-form", {}, {"server-options=no-tls,web-security"});
    ASSERT_TRUE(server.running()) << server.trouble();
    std::string why;
    ASSERT_TRUE(server.add_printer("simplex", "oakt", why)) << why;
    std::string state_file = server.dir() + "/state/veldprint-printer-app.state";
    int status = 0;
    std::string page = server.web("/security", status);
    ASSERT_EQ(status, 200) << page;
    Select admin, print;
    ASSERT_TRUE(find_select(page, "admin_group", admin)) << "the Users form has no control named admin_group:\n"
                                                         << page;
    ASSERT_TRUE(find_select(page, "print_group", print)) << "the Users form has no control named print_group:\n"
                                                         << page;
    EXPECT_EQ(admin.selected, "lpadmin");
    EXPECT_EQ(print.selected, "");
    // A group of this machine other than the admin group.
    std::string group;
    for (const std::string &option : print.options)
        if (!option.empty() && option != admin.selected && group.empty())
            group = option;
    ASSERT_FALSE(group.empty()) << "no group to choose";

    for (const std::string &chosen : {group, std::string()}) {
        SCOPED_TRACE(chosen.empty() ? "None" : chosen);
        std::string session = server.form_session("/security");
        ASSERT_FALSE(session.empty()) << "no form on /security";
        page = server.web("/security", status,
                          {"--data-urlencode", "session=" + session, "--data-urlencode", "admin_group=" + admin.selected,
                           "--data-urlencode", "print_group=" + chosen});
        EXPECT_EQ(status, 200);
        EXPECT_NE(page.find("Group changes saved."), std::string::npos) << page;
        page = server.web("/security", status);
        ASSERT_TRUE(find_select(page, "print_group", print)) << page;
        EXPECT_EQ(print.selected, chosen) << "the page shows another print group than the one saved";
        ASSERT_TRUE(find_select(page, "admin_group", admin)) << page;
        EXPECT_EQ(admin.selected, "lpadmin");
        // The server saves its state within seconds of a change.
        auto saved = [&] {
            std::string state = cupsenv::read_text(state_file);
            bool server_group = state.find("DefaultPrintGroup " + chosen + "\n") != std::string::npos;
            bool printer_group = state.find("\nPrintGroup " + chosen + "\n") != std::string::npos;
            return chosen.empty() ? state.find("PrintGroup") == std::string::npos && !state.empty()
                                  : server_group && printer_group;
        };
        EXPECT_TRUE(apptest::wait_for(saved, 30)) << cupsenv::read_text(state_file);
    }
    EXPECT_TRUE(server.running()) << server.log();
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
