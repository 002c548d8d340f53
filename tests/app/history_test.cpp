// "What the printer got" on a real server: who may see the page; nothing
// kept when it is switched off; the bound on kept jobs.  The page in a
// browser is in browser_test.cpp.
#include <gtest/gtest.h>

#include <pwd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "app_server.h"
#include "job_history.h"
#include "raster_fixture.h"

namespace {

using apptest::AppServer;
namespace fs = std::filesystem;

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
