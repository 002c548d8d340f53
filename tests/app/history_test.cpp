// "Print Test Page" and "What the printer got" on a real server: in
// headless chromium as a user clicks through them, the pictures compared
// with the page decoded from the device's stream; who may see the page;
// nothing kept when it is switched off; the bound on kept jobs.
#include <gtest/gtest.h>

#include <png.h>
#include <pwd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "app_server.h"
#include "browser_env.h"
#include "job_history.h"
#include "raster_fixture.h"
#include "test_page_frame.h"

namespace {

using apptest::AppServer;
namespace fs = std::filesystem;
using apptest::black;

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

// The same as an ordinary user (daemon), whom the server does not know as
// an administrator from the connection alone, as it knows root.
std::string http_as_ordinary_user(const AppServer &server, const std::string &path, int &status,
                                  const std::vector<std::string> &extra = {})
{
    std::vector<std::string> args = {"-s", "-w", "\n%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(server.web_url(path));
    args.insert(args.begin(), {"--reuid=daemon", "--regid=daemon", "--clear-groups", "curl"});
    return apptest::http_answer(cupsenv::run_tool("setpriv", args, {}, 60000), status);
}

// Why a client cannot run as an ordinary user other than the server's own
// here, "" when it can.
std::string no_ordinary_user()
{
    if (geteuid() != 0)
        return "a client of another user than the server's needs root: without it the client is the server's own "
               "user, an administrator";
    if (!getpwnam("daemon"))
        return "the system has no user \"daemon\" to run the client as";
    return "";
}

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

// Saves the keeping switch the way the page's form does.
void set_keeping(const AppServer &server, const std::string &printer, bool on)
{
    std::string session = server.form_session("/" + printer + "/history");
    ASSERT_FALSE(session.empty());
    int status = 0;
    std::string form = "session=" + session + (on ? "&keep=on" : "");
    std::string answer = server.web("/" + printer + "/history", status, {"--data", form});
    ASSERT_EQ(status, 200);
    EXPECT_NE(answer.find(on ? "What the printer is sent is kept." : "Nothing is kept, and what was kept is removed."),
              std::string::npos)
        << answer;
}

// The printer's kept streams in the spool folder, by name.
std::vector<std::string> kept_files(const AppServer &server)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(server.dir() + "/spool/oakt-history/p1", ec))
        if (entry.path().extension() == ".oakt")
            files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

// A one-page A5 raster at 300 dpi, written into the server's folder.
std::string small_page(const AppServer &server)
{
    fixture::Page page = fixture::make_page(1744, 2480, fixture::Pattern::Marks, 300, 300, 2);  // A5 at 300 dpi
    std::string file = server.dir() + "/a5.pwg";
    fixture::write_file(file, fixture::raster_bytes({page}, CUPS_RASTER_WRITE_PWG));
    return file;
}

const std::vector<std::string> a5_300 = {"keyword media iso_a5_148x210mm", "resolution printer-resolution 300dpi"};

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

// Behind an authentication service an ordinary user needs a login: the
// page and its pictures refuse a client without one, or with a wrong one,
// while the printer's own page stays open to all; root on the local
// socket, an administrator, sees the page.
TEST(AppHistory, RefusesAClientThatIsNotAnAdministrator)
{
    std::string why_not = no_ordinary_user();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    AppServer server("history-auth", {}, {"auth-service=login"});
    ASSERT_TRUE(server.running()) << server.trouble();
    std::string why;
    ASSERT_TRUE(server.add_printer("simplex", "oakt", why)) << why;
    int status = 0;
    server.web("/simplex/", status);
    EXPECT_EQ(status, 200);
    for (const char *path : {"/simplex/history", "/simplex/history/page.png?job=1&page=1"}) {
        SCOPED_TRACE(path);
        http_as_ordinary_user(server, path, status);
        EXPECT_EQ(status, 401);
        http_as_ordinary_user(server, path, status, {"-u", "nobody:not-the-password"});
        EXPECT_EQ(status, 401);
        http_as_ordinary_user(server, path, status, {"--data", "keep=on"});
        EXPECT_EQ(status, 401);
    }
    std::string socket = server.socket_uri().substr(6);  // "%2F..."
    socket = std::regex_replace(socket.substr(0, socket.size() - 1), std::regex("%2F"), "/");
    std::string page = server.web("/simplex/history", status, {"--unix-socket", socket});
    EXPECT_EQ(status, 200);
    EXPECT_NE(page.find("What the printer got"), std::string::npos) << page;
    EXPECT_TRUE(server.running()) << server.log();
}

// Switched off, a printed job leaves nothing behind and the page shows
// nothing; switched on again, the next job is kept byte for byte as the
// device got it.
TEST(AppHistory, NothingIsKeptWhenSwitchedOff)
{
    std::unique_ptr<AppServer> server;
    apptest::start_server(server, {{"simplex", "oakt"}});
    std::string file = small_page(*server), why;
    ASSERT_NO_FATAL_FAILURE(set_keeping(*server, "simplex", false));
    apptest::JobResult off = server->print("simplex", file, "image/pwg-raster", a5_300, why);
    ASSERT_EQ(off.state, "completed") << why;
    EXPECT_FALSE(off.output.empty());
    EXPECT_TRUE(kept_files(*server).empty());
    int status = 0;
    std::string page = server->web("/simplex/history", status);
    EXPECT_NE(page.find("Nothing is kept for this printer."), std::string::npos) << page;
    EXPECT_EQ(page.find("<img class=\"sent\""), std::string::npos);
    server->web("/simplex/history/page.png?job=" + std::to_string(off.id) + "&page=1", status);
    EXPECT_EQ(status, 404);

    ASSERT_NO_FATAL_FAILURE(set_keeping(*server, "simplex", true));
    apptest::JobResult on = server->print("simplex", file, "image/pwg-raster", a5_300, why);
    ASSERT_EQ(on.state, "completed") << why;
    ASSERT_EQ(kept_files(*server), std::vector<std::string>{"job-" + std::to_string(on.id) + ".oakt"});
    EXPECT_TRUE(cupsenv::read_bytes(server->dir() + "/spool/oakt-history/p1/job-" + std::to_string(on.id) + ".oakt") ==
                on.output);
    page = server->web("/simplex/history", status);
    EXPECT_NE(page.find("<img class=\"sent\""), std::string::npos) << page;

    // Off again: what was kept goes.
    ASSERT_NO_FATAL_FAILURE(set_keeping(*server, "simplex", false));
    EXPECT_TRUE(kept_files(*server).empty());
}

// A job of several documents, each larger than the blocks the copy is
// gathered in, on both models: kept byte for byte as the device got it.
TEST(AppHistory, LargeJobsAreKeptWhole)
{
    std::unique_ptr<AppServer> server;
    apptest::start_server(server, {{"simplex", "oakt"}, {"duplex", "oakt_duplex"}});
    std::vector<fixture::Page> pages;
    for (unsigned seed = 1; seed <= 3; seed++)
        pages.push_back(fixture::make_page(1744, 2480, fixture::Pattern::Noise, 300, 300, seed));  // A5 at 300 dpi
    std::string file = server->dir() + "/noise.pwg", why;
    fixture::write_file(file, fixture::raster_bytes(pages, CUPS_RASTER_WRITE_PWG));
    int printer = 1;
    for (const char *name : {"simplex", "duplex"}) {
        std::vector<std::string> attrs = a5_300;
        if (std::string(name) == "duplex")
            attrs.push_back("keyword sides two-sided-long-edge");
        apptest::JobResult job = server->print(name, file, "image/pwg-raster", attrs, why);
        ASSERT_EQ(job.state, "completed") << why;
        EXPECT_GT(job.output.size(), 3 * veldapp::JobCopy::CopyBlock) << name;
        EXPECT_TRUE(cupsenv::read_bytes(server->dir() + "/spool/oakt-history/p" + std::to_string(printer++) + "/job-" +
                                        std::to_string(job.id) + ".oakt") == job.output)
            << name;
    }
}

// The newest jobs alone are kept, each as its device got it, while other
// clients read the page and its pictures all along.
TEST(AppHistory, KeepsTheLastJobsOnly)
{
    std::unique_ptr<AppServer> server;
    apptest::start_server(server, {{"simplex", "oakt"}});
    std::string file = small_page(*server), why;
    std::vector<int> ids;
    for (int i = 0; i < 7; i++) {
        int id = server->submit("simplex", file, "image/pwg-raster", a5_300, why, "kept-" + std::to_string(i));
        ASSERT_GT(id, 0) << why;
        ids.push_back(id);
        int status = 0;
        server->web("/simplex/history", status);
        EXPECT_EQ(status, 200);
    }
    // Readers of the page and its pictures while the jobs print.
    std::atomic<bool> printing{true};
    std::atomic<int> failed{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; r++)
        readers.emplace_back([&, r] {
            while (printing) {
                int status = 0;
                std::string path = r == 0 ? "/simplex/history"
                                          : "/simplex/history/page.png?job=" + std::to_string(ids[r]) + "&page=1" +
                                                (r == 2 ? "&size=full" : "");
                server->web(path, status, {}, false);
                if (status != 200 && status != 404)
                    failed++;
            }
        });
    std::vector<apptest::JobResult> results;
    for (int i = 0; i < 7; i++)
        results.push_back(server->wait_job("simplex", ids[i], "kept-" + std::to_string(i)));
    printing = false;
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(failed, 0);
    for (const apptest::JobResult &r : results)
        ASSERT_EQ(r.state, "completed");
    std::vector<std::string> expected;
    for (int i = 2; i < 7; i++)
        expected.push_back("job-" + std::to_string(ids[i]) + ".oakt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept_files(*server), expected);
    for (int i = 2; i < 7; i++)
        EXPECT_TRUE(cupsenv::read_bytes(server->dir() + "/spool/oakt-history/p1/job-" + std::to_string(ids[i]) +
                                        ".oakt") == results[i].output)
            << "job " << ids[i];
    EXPECT_TRUE(server->running()) << server->log();
}

}  // namespace
