// The test server itself: a server that cannot start, or dies, is reported
// with the step that failed, its reason, and how the process ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app_server.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppServer;

struct Unrunnable {
    const char *name;
    bool needs_root;  // the server's user differs from the test's only as root
    const char *reason;
};

// The program given to the server, made in `dir` the way the case needs.
std::string make_program(const Unrunnable &c, const std::string &dir)
{
    std::string name = c.name;
    if (name == "missing")
        return dir + "/no-such-program";
    if (name == "not executable") {
        std::string path = dir + "/not-a-program";
        cupsenv::write_text(path, "#!/bin/sh\nexit 0\n", 0644);
        return path;
    }
    // The application in a folder only root may enter: a build in a checkout
    // below root's home folder.
    std::string hidden = dir + "/root-only";
    fs::create_directories(hidden);
    chmod(hidden.c_str(), 0700);
    std::string path = hidden + "/veldprint-printer-app";
    fs::copy_file(apptest::app_binary(), path);
    return path;
}

const Unrunnable unrunnable[] = {
    {"missing", false, "No such file or directory"},
    {"not executable", false, "Permission denied"},
    {"behind a folder only root may enter", true, "Permission denied"},
};

TEST(AppFixture, ServerThatCannotRunSaysWhereAndWhy)
{
    for (const Unrunnable &c : unrunnable) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) {
            std::cout << "skipped \"" << c.name << "\": as an ordinary user the server runs as the test's user\n";
            continue;
        }
        cupsenv::TempDir dir("fixture");
        std::string program = make_program(c, dir.path());
        AppServer server("unrunnable", {}, {}, program);
        ASSERT_FALSE(server.running());
        std::string expected =
            "server: cannot run " + program + " as " + cupsenv::user_name(apptest::server_uid()) + ": " + c.reason;
        EXPECT_NE(server.trouble().find(expected), std::string::npos)
            << "expected: " << expected << "\nreported: " << server.trouble();
        EXPECT_NE(server.trouble().find("exited with status 127"), std::string::npos) << server.trouble();
    }
}

// A server that dies after it started: its log says how it ended.
TEST(AppFixture, ServerThatDiesSaysHow)
{
    AppServer server("dies");
    ASSERT_TRUE(server.running()) << server.trouble();
    ASSERT_EQ(kill(server.pid(), SIGKILL), 0);
    EXPECT_TRUE(apptest::wait_for([&] { return !server.running(); }, 60));
    std::string log = server.log();
    EXPECT_EQ(log.rfind("the server was killed by signal 9", 0), 0u) << log;
}

}  // namespace
