// The command line against a server it reaches only through "-u": the
// client has a TMPDIR and HOME of its own, so it cannot see the server's
// local socket.  Each sub-command acts on that server, on the printer "-d"
// names, and none starts a server of its own or writes a file.  The test
// process takes in the orphans of its children (a child subreaper), so a
// server a sub-command leaves behind is seen, named and ended.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "app_server.h"

namespace fs = std::filesystem;

namespace {

using apptest::AppServer;

// One sub-command run and what it must answer.  The steps run in order on
// one server: each one's effect is seen by a later step.
struct Step {
    std::vector<std::string> args;  // the sub-command and its arguments, without -u
    int status;                     // exit status
    const char *says;               // in its output, "" for anything
    const char *never_says;         // not in its output, "" for no check
};

// What a root client would leave in the system's folders when it started a
// server of its own.
const char *const system_files[] = {"/var/spool/veldprint-printer-app", "/var/lib/veldprint-printer-app.state"};

bool exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The processes whose parent is this test process, the server apart.
std::vector<pid_t> children_but(pid_t server)
{
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), closedir);
    for (struct dirent *e; proc && (e = readdir(proc.get()));) {
        pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0 || pid == server)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the name may hold spaces and brackets.
        size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            found.push_back(pid);
    }
    return found;
}

// Everything below a folder, as paths.
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        found.push_back(it->path().string());
    return found;
}

class AppCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << "cannot take in orphans: " << strerror(errno);
        apptest::start_server(server_, {{"first", "oakt"}, {"second", "oakt_duplex"}});
        client_home_ = server_->dir() + "/client-home";
        client_tmp_ = server_->dir() + "/client-tmp";
        cupsenv::make_dir(client_home_);
        cupsenv::make_dir(client_tmp_);
        for (const char *path : system_files)
            if (geteuid() == 0 && !exists(path))
                absent_system_files_.push_back(path);
    }

    // Runs the application as a client of the server named by -u only.
    proc::Result run(const Step &step) const
    {
        std::vector<std::string> args = {step.args.front(), "-u", server_->base_uri() + "/"};
        args.insert(args.end(), step.args.begin() + 1, step.args.end());
        const char *asan = getenv("ASAN_OPTIONS");
        return cupsenv::run_tool(apptest::app_binary(), args,
                                 {{"LC_ALL", "C"},
                                  {"HOME", client_home_},
                                  {"XDG_CONFIG_HOME", client_home_ + "/.config"},
                                  {"TMPDIR", client_tmp_},
                                  {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}},
                                 120000);
    }

    // A server the step left behind, or files it wrote: each is a failure,
    // and is cleared away so that the next step starts clean.
    void expect_nothing_left(const std::string &step)
    {
        for (pid_t pid : children_but(server_->pid())) {
            std::error_code ec;
            std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
            ADD_FAILURE() << step << " left a process of its own running: " << pid << " " << exe;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const std::string &dir : {client_home_, client_tmp_})
            for (const std::string &path : entries(dir))
                ADD_FAILURE() << step << " wrote " << path;
        for (const std::string &path : absent_system_files_)
            if (exists(path)) {
                ADD_FAILURE() << step << " made " << path;
                fs::remove_all(path);
            }
        for (const std::string &dir : {client_home_, client_tmp_}) {
            fs::remove_all(dir);
            cupsenv::make_dir(dir);
        }
    }

    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }

    std::unique_ptr<AppServer> server_;
    std::string client_home_, client_tmp_;
    std::vector<std::string> absent_system_files_;
};

TEST_F(AppCommandLine, EachSubCommandAsksTheServerOfDashU)
{
    std::string ps = server_->dir() + "/page.ps";
    cupsenv::write_text(ps, "%!PS\n72 72 200 200 rectfill showpage\n");
    const Step steps[] = {
        {{"printers"}, 0, "first\nsecond\n", ""},
        {{"printers", "-d", "second"}, 0, "first\nsecond\n", ""},
        {{"drivers"}, 0, "oakt_duplex \"Veldran OAKT Duplex Printer\"", ""},
        {{"status"}, 0, "Running, idle since", "1970"},
        {{"status", "-d", "second"}, 0, "Running, idle since", ""},
        {{"status", "-d", "nosuch"}, 1, "/ipp/print/nosuch not found.", "Running"},
        {{"default"}, 0, "first\n", ""},
        {{"default", "-d", "second"}, 0, "", ""},
        {{"default"}, 0, "second\n", ""},
        {{"options", "-d", "second"}, 0, "printer-resolution=600dpi (default)", ""},
        {{"modify", "-d", "second", "-o", "printer-location=Lab"}, 0, "", ""},
        {{"pause", "-d", "second"}, 0, "", ""},
        {{"status", "-d", "second"}, 0, "Running, stopped since", ""},
        {{"status", "-d", "first"}, 0, "Running, idle since", ""},
        {{"submit", "-d", "second", "-t", "kept-waiting", ps}, 0, "", ""},
        {{"jobs", "-d", "second"}, 0, "pending", ""},
        {{"jobs", "-d", "first"}, 0, "", "kept-waiting"},
        {{"cancel", "-d", "second", "-a"}, 0, "", ""},
        {{"jobs", "-d", "second"}, 0, "canceled", "pending"},
        {{"resume", "-d", "second"}, 0, "", ""},
        {{"status", "-d", "second"}, 0, "Running, idle since", ""},
        {{"autoadd"}, 0, "", ""},
        // A server's URI names no printer: delete asks for one.
        {{"delete"}, 1, "Missing '-d PRINTER'.", ""},
        {{"printers"}, 0, "first\nsecond\n", ""},
        {{"delete", "-d", "second"}, 0, "", ""},
        {{"printers"}, 0, "first\n", "second"},
        // A server without printers: its own state, as a script waiting
        // for it to start asks.
        {{"delete", "-d", "first"}, 0, "", ""},
        {{"status"}, 0, "Running, idle since", "1970"},
        {{"shutdown"}, 0, "", "not running"},
    };
    for (const Step &step : steps) {
        std::string line;
        for (const std::string &a : step.args)
            line += (line.empty() ? "" : " ") + a;
        SCOPED_TRACE(line);
        proc::Result r = run(step);
        std::string said = std::string(r.out.begin(), r.out.end()) + r.err;
        EXPECT_EQ(r.status, step.status) << line << " said:\n" << said;
        EXPECT_NE(said.find(step.says), std::string::npos) << line << " said:\n" << said;
        if (*step.never_says) {
            EXPECT_EQ(said.find(step.never_says), std::string::npos) << line << " said:\n" << said;
        }
        expect_nothing_left(line);
    }
    // PAPPL's main loop may sit up to 30 s in poll() before it sees the
    // shutdown.
    EXPECT_TRUE(apptest::wait_for([&] { return !server_->running(); }, 120)) << "the server runs on after shutdown -u";
}

}  // namespace
