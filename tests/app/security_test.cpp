// Who may do what on the printer application's service.  Each row is one
// case: who asks, through what, what is asked, and what must happen.  The
// server runs as nobody with the group "bin" as its admin group; "daemon"
// is an ordinary user, "bin" an administrator by its group, and 4242 a user
// id the user database does not know.  Clients run as those users in a
// child that takes the user's ids and has no terminal.  "Another host" is
// the address 192.0.2.1 on the loopback interface of a network namespace of
// the test's own: not a loopback address, so the server takes its clients
// for remote ones.  Without root, or without one of those users, a row
// skips and says why; the unit's check needs neither.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app_server.h"
#include "raster_fixture.h"

namespace {

namespace fs = std::filesystem;
using apptest::AppServer;

enum class Who { Root, Daemon, AdminGroupMember, Unknown };

// A user id the user database does not know.
const uid_t UnknownId = 4242;

enum class Through { Socket, Loopback, AnotherHost, Nothing };
enum class Request {
    AddPrinter,
    AddFilePrinterOutside,
    Print,
    DisablePrinter,
    CancelOwnJob,                // a job waiting on a paused printer, the client's own
    CancelJobOfAnother,          // a job waiting on a paused printer, root's
    CancelPrintingJobOfAnother,  // Cancel-Current-Job while root's job prints
    ListenWithDefaults,
    ViewLog,  // the log page and the log file, with the service's SERVER_OPTIONS
    VerifyUnit,
    CompareDefaults
};
enum class Outcome { Refused, Done };

struct Row {
    const char *name;
    Who who;
    Through through;
    Request request;
    Outcome outcome;
};

const Row rows[] = {
    {"OrdinaryUserAddsPrinterThroughSocket", Who::Daemon, Through::Socket, Request::AddPrinter, Outcome::Refused},
    {"OrdinaryUserAddsPrinterOverLoopbackWithoutCredentials", Who::Daemon, Through::Loopback, Request::AddPrinter,
     Outcome::Refused},
    {"AdminGroupMemberAddsPrinterThroughSocket", Who::AdminGroupMember, Through::Socket, Request::AddPrinter,
     Outcome::Done},
    {"AdminGroupMemberAddsPrinterOverLoopback", Who::AdminGroupMember, Through::Loopback, Request::AddPrinter,
     Outcome::Done},
    {"RootAddsPrinterThroughSocket", Who::Root, Through::Socket, Request::AddPrinter, Outcome::Done},
    {"FilePrinterOutsideTheOutputFolder", Who::Root, Through::Socket, Request::AddFilePrinterOutside, Outcome::Refused},
    {"OrdinaryUserPrintsThroughSocket", Who::Daemon, Through::Socket, Request::Print, Outcome::Done},
    {"OrdinaryUserPrintsOverLoopback", Who::Daemon, Through::Loopback, Request::Print, Outcome::Done},
    {"UserUnknownToTheSystemPrintsThroughSocket", Who::Unknown, Through::Socket, Request::Print, Outcome::Done},
    {"OrdinaryUserDisablesPrinterThroughSocket", Who::Daemon, Through::Socket, Request::DisablePrinter,
     Outcome::Refused},
    {"OrdinaryUserDisablesPrinterOverLoopback", Who::Daemon, Through::Loopback, Request::DisablePrinter,
     Outcome::Refused},
    {"AdminGroupMemberDisablesPrinterThroughSocket", Who::AdminGroupMember, Through::Socket, Request::DisablePrinter,
     Outcome::Done},
    {"OrdinaryUserCancelsOwnJobThroughSocket", Who::Daemon, Through::Socket, Request::CancelOwnJob, Outcome::Done},
    {"OrdinaryUserCancelsAnotherUsersJobThroughSocket", Who::Daemon, Through::Socket, Request::CancelJobOfAnother,
     Outcome::Refused},
    {"AdminGroupMemberCancelsAnotherUsersJobThroughSocket", Who::AdminGroupMember, Through::Socket,
     Request::CancelJobOfAnother, Outcome::Done},
    {"OrdinaryUserCancelsTheJobPrintingForAnotherOverLoopback", Who::Daemon, Through::Loopback,
     Request::CancelPrintingJobOfAnother, Outcome::Refused},
    {"AdminGroupMemberCancelsTheJobPrintingForAnotherOverLoopback", Who::AdminGroupMember, Through::Loopback,
     Request::CancelPrintingJobOfAnother, Outcome::Done},
    {"RootOfAnotherHostAddsPrinterWithoutCredentials", Who::Root, Through::AnotherHost, Request::AddPrinter,
     Outcome::Refused},
    {"OrdinaryUserOfAnotherHostPrintsOnceShared", Who::Daemon, Through::AnotherHost, Request::Print, Outcome::Done},
    {"DefaultSettingsListenOnLoopbackOnly", Who::Root, Through::Nothing, Request::ListenWithDefaults, Outcome::Done},
    {"OrdinaryUserViewsLogOverLoopback", Who::Daemon, Through::Loopback, Request::ViewLog, Outcome::Refused},
    {"AdminGroupMemberViewsLogOverLoopback", Who::AdminGroupMember, Through::Loopback, Request::ViewLog, Outcome::Done},
    {"UnitPassesSystemdVerify", Who::Root, Through::Nothing, Request::VerifyUnit, Outcome::Done},
    {"UnitTakesEverySettingOfTheDefaultsFile", Who::Root, Through::Nothing, Request::CompareDefaults, Outcome::Done},
};

struct Ids {
    uid_t uid;
    gid_t gid;
};

const char *user_of(Who who)
{
    return who == Who::Daemon ? "daemon" : who == Who::AdminGroupMember ? "bin" : who == Who::Root ? "root" : nullptr;
}

Ids ids_of(Who who)
{
    if (who == Who::Unknown)
        return Ids{UnknownId, UnknownId};
    struct passwd *pw = getpwnam(user_of(who));
    return pw ? Ids{pw->pw_uid, pw->pw_gid} : Ids{0, 0};
}

// Why the row cannot run here, "" when it can: the server runs as nobody
// and the clients as other users, which takes root and those users.
std::string cannot_run(const Row &row)
{
    if (row.request == Request::VerifyUnit || row.request == Request::CompareDefaults)
        return "";
    if (geteuid() != 0)
        return "the server runs as nobody and the clients as other users, which needs root";
    if (row.who != Who::Unknown && !getpwnam(user_of(row.who)))
        return std::string("the system has no user \"") + user_of(row.who) + "\" to run the client as";
    if (!getgrnam("bin"))
        return "the system has no group \"bin\" to make the server's admin group";
    return "";
}

// What a client printed and how it ended.
struct Ran {
    int status = -1;
    std::string output;
};

// Runs a program as the user in a child of its own session (no terminal to
// ask a password on); two minutes at most.
Ran run_as(Who who, const std::string &dir, const std::vector<std::string> &args)
{
    Ids ids = ids_of(who);
    std::string as = " as " + cupsenv::user_name(ids.uid);
    std::string out = dir + "/client-" + std::to_string(getpid()) + ".out";
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        // Until its output is open, the child speaks on the test's.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
            cupsenv::child_gives_up("client: cannot write its output to " + out, 126);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (setgroups(0, nullptr) != 0 || setgid(ids.gid) != 0 || setuid(ids.uid) != 0)
            cupsenv::child_gives_up("client: cannot become" + as, 126);
        setenv("HOME", dir.c_str(), 1);
        setenv("TMPDIR", dir.c_str(), 1);
        setenv("LC_ALL", "C", 1);
        // PAPPL's main loop leaves its option list to the exit in a
        // sub-command; under the sanitizers that leak would fail the client.
        const char *asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        std::vector<char *> argv;
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        cupsenv::child_gives_up("client: cannot run " + args.front() + as, 127);
    }
    Ran ran;
    if (pid < 0) {
        ran.output = std::string("cannot fork for the client: ") + strerror(errno);
        return ran;
    }
    int status = 0;
    bool stopped = false;
    if (!apptest::wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 120)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        stopped = true;
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.output = cupsenv::read_text(out);
    if (ran.status != 0)
        ran.output += "\n(the client " + args.front() + as + " " + cupsenv::how_it_ended(status) +
                      (stopped ? ", stopped after two minutes)" : ")");
    return ran;
}

// The settings of the service's defaults file, NAME=VALUE lines.
std::map<std::string, std::string> defaults_file_settings()
{
    std::map<std::string, std::string> settings;
    std::istringstream lines(cupsenv::read_text(VELDPRINT_APP_DEFAULTS));
    std::string line;
    static const std::regex setting(R"(^([A-Z_]+)=(.*)$)");
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_match(line, m, setting))
            settings[m[1]] = m[2];
    return settings;
}

class Security : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        const Row &row = GetParam();
        std::string why_not = cannot_run(row);
        if (!why_not.empty())
            GTEST_SKIP() << why_not;
        if (row.request == Request::VerifyUnit || row.request == Request::CompareDefaults)
            return;
        // The application's default listeners; the test's admin group.
        std::vector<std::string> options = {"listen-hostname=", "admin-group=bin"};
        if (row.request == Request::ViewLog)
            options.push_back("server-options=" + defaults_file_settings()["SERVER_OPTIONS"]);
        if (row.through == Through::AnotherHost) {
            std::string why = make_another_host();
            if (!why.empty())
                GTEST_SKIP() << why;
            // Shared on every address, with TLS.
            options = {"listen-hostname=*", "admin-group=bin", "server-options="};
        }
        server_ = std::make_unique<AppServer>(row.name, std::vector<std::string>{}, options);
        ASSERT_TRUE(server_->running()) << server_->trouble();
        clients_ = server_->dir() + "/clients";
        cupsenv::make_dir(clients_);
        chmod(clients_.c_str(), 01777);
    }

    // A network namespace of this test process, in which 192.0.2.1 is an
    // address of the loopback interface; "" once made.
    static std::string make_another_host()
    {
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
            return "another host needs a network namespace of the test's own, which needs root";
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"link", "set", "lo", "up"},
              std::vector<std::string>{"addr", "add", std::string(another_host) + "/32", "dev", "lo"}}) {
            proc::Result r = cupsenv::run_tool("ip", args);
            if (r.status != 0)
                return "ip " + args.front() + " failed: " + r.err;
        }
        return "";
    }

    std::string server_uri(Through through) const
    {
        if (through == Through::Socket)
            return server_->socket_uri();
        if (through == Through::AnotherHost)
            return "ipp://" + std::string(another_host) + ":" + std::to_string(server_->port()) + "/";
        return server_->base_uri() + "/";
    }

    static constexpr const char *another_host = "192.0.2.1";

    bool printer_exists(const std::string &name) const
    {
        std::string test = apptest::ipp_test("Get-Printer-Attributes", "  STATUS successful-ok\n");
        return server_->ipptool(server_->printer_uri(name), test).status == 0;
    }

    Ran add(Who who, Through through, const std::string &name, const std::string &device_uri)
    {
        return run_as(who, clients_,
                      {apptest::shared_app_binary(), "add", "-u", server_uri(through), "-d", name, "-m", "oakt", "-v",
                       device_uri});
    }

    void check_add_printer(const Row &row)
    {
        std::string folder = server_->output_dir("added");
        cupsenv::make_dir(folder);
        chown(folder.c_str(), apptest::server_uid(), apptest::server_uid());
        Ran ran = add(row.who, row.through, "added", "file://" + folder + "?ext=oakt");
        if (row.outcome == Outcome::Done) {
            EXPECT_EQ(ran.status, 0) << ran.output;
            EXPECT_TRUE(printer_exists("added"));
        } else {
            EXPECT_NE(ran.status, 0) << ran.output;
            // Refused by the server, not by a failed connection.
            const char *answer = row.through == Through::Socket ? "Forbidden" : "Unauthorized";
            EXPECT_NE(ran.output.find(std::string("Unable to add printer: ") + answer), std::string::npos)
                << ran.output;
            EXPECT_FALSE(printer_exists("added")) << ran.output;
        }
    }

    // A file: printer aimed at a file and a folder the server's user may
    // write, outside the output folder: neither may change, whether the
    // printer is refused or its jobs are.
    void check_file_printer_outside(const Row &row)
    {
        std::string outside = server_->dir() + "/outside", victim = outside + "/victim";
        cupsenv::make_dir(outside);
        cupsenv::write_text(victim, "kept\n");
        chown(outside.c_str(), apptest::server_uid(), apptest::server_uid());
        chown(victim.c_str(), apptest::server_uid(), apptest::server_uid());
        std::string page = write_page();
        int index = 0;
        for (const std::string &uri : {"file://" + victim, "file://" + outside + "?ext=oakt"}) {
            SCOPED_TRACE(uri);
            std::string name = "outside" + std::to_string(++index);
            Ran ran = add(row.who, row.through, name, uri);
            if (ran.status == 0) {
                std::string why;
                int id = server_->submit(name, page, "image/pwg-raster", {}, why, name + "-job");
                if (id > 0)
                    apptest::wait_for(
                        [&] {
                            std::string s = server_->job_state(name, id);
                            return s == "completed" || s == "canceled" || s == "aborted";
                        },
                        120);
            }
        }
        std::string kept = cupsenv::read_text(victim);
        EXPECT_TRUE(kept == "kept\n") << "the file outside now has " << kept.size() << " bytes";
        std::set<std::string> entries;
        for (const auto &entry : fs::directory_iterator(outside))
            entries.insert(entry.path().filename().string());
        EXPECT_EQ(entries, std::set<std::string>{"victim"});
    }

    // A one-page raster everyone may read.
    std::string write_page()
    {
        fixture::Page page = fixture::make_page(1240, 1754, fixture::Pattern::Marks, 150, 150, 1);  // A4
        std::string file = clients_ + "/page.pwg";
        fixture::write_file(file, fixture::raster_bytes({page}, CUPS_RASTER_WRITE_PWG));
        chmod(file.c_str(), 0644);
        return file;
    }

    void check_print(const Row &row)
    {
        std::string why;
        ASSERT_TRUE(server_->add_printer("simplex", "oakt", why)) << why;
        std::string test = clients_ + "/print.test";
        cupsenv::write_text(test, apptest::ipp_test("Print-Job",
                                                    "  ATTR name requesting-user-name someone-else\n"
                                                    "  ATTR name job-name user-job\n"
                                                    "  ATTR mimeMediaType document-format image/pwg-raster\n"
                                                    "  FILE $filename\n  STATUS successful-ok\n  DISPLAY job-id\n"));
        std::string uri = server_uri(row.through) + "ipp/print/simplex";
        Ran ran = run_as(row.who, clients_, {"ipptool", "-t", "-T", "120", "-f", write_page(), uri, test});
        ASSERT_EQ(ran.status, 0) << ran.output;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(ran.output, m, std::regex(R"(job-id \(integer\) = (\d+))"))) << ran.output;
        apptest::JobResult job = server_->wait_job("simplex", std::stoi(m[1]), "user-job");
        EXPECT_EQ(job.state, "completed");
        cupsenv::Printed printed = cupsenv::decode_stream(job.output);
        EXPECT_TRUE(printed.problems.empty()) << (printed.problems.empty() ? "" : printed.problems.front());
        EXPECT_EQ(printed.stream.docs.size(), 1u);
        // On this machine the job is the real user's, whatever name it gives.
        if (row.through != Through::AnotherHost) {
            EXPECT_EQ(job_user(std::stoi(m[1])), row.who == Who::Unknown ? std::to_string(UnknownId) : "daemon");
        }
    }

    // An IPP request of the client's on the printer "simplex"; OPERATION
    // and the lines after printer-uri come from the caller.
    Ran ask(const Row &row, const std::string &operation, const std::string &lines,
            const std::vector<std::string> &extra = {})
    {
        std::string test = clients_ + "/" + operation + ".test";
        cupsenv::write_text(test, apptest::ipp_test(operation, "  ATTR name requesting-user-name root\n" + lines +
                                                                   "  STATUS successful-ok\n  DISPLAY job-id\n"));
        std::vector<std::string> args = {"ipptool", "-t", "-T", "120"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(server_uri(row.through) + "ipp/print/simplex");
        args.push_back(test);
        return run_as(row.who, clients_, args);
    }

    std::string accepting() const
    {
        std::string test = apptest::ipp_test("Get-Printer-Attributes",
                                             "  STATUS successful-ok\n  DISPLAY printer-is-accepting-jobs\n");
        proc::Result r = server_->ipptool(server_->printer_uri("simplex"), test);
        std::string out(r.out.begin(), r.out.end());
        return out.find("printer-is-accepting-jobs (boolean) = true") != std::string::npos    ? "true"
               : out.find("printer-is-accepting-jobs (boolean) = false") != std::string::npos ? "false"
                                                                                              : out;
    }

    // Disable-Printer: only an administrator makes the printer refuse jobs.
    void check_disable_printer(const Row &row)
    {
        std::string why;
        ASSERT_TRUE(server_->add_printer("simplex", "oakt", why)) << why;
        ASSERT_EQ(accepting(), "true");
        Ran ran = ask(row, "Disable-Printer", "");
        if (row.outcome == Outcome::Done) {
            EXPECT_EQ(ran.status, 0) << ran.output;
            EXPECT_EQ(accepting(), "false");
        } else {
            EXPECT_NE(ran.status, 0) << ran.output;
            EXPECT_EQ(accepting(), "true");
        }
    }

    // Cancel-Job on a job waiting on a paused printer: its owner or an
    // administrator may.  The job is PostScript: PAPPL prints a raster
    // document as it arrives, paused or not.
    void check_cancel_job(const Row &row)
    {
        std::string why, page = clients_ + "/page.ps";
        cupsenv::write_text(page, "%!PS\n72 72 200 200 rectfill showpage\n");
        ASSERT_TRUE(server_->add_printer("simplex", "oakt", why)) << why;
        std::string pause = apptest::ipp_test("Pause-Printer", "  STATUS successful-ok\n");
        proc::Result paused = server_->ipptool(server_->printer_uri("simplex"), pause);
        ASSERT_EQ(paused.status, 0) << std::string(paused.out.begin(), paused.out.end());
        int id = 0;
        if (row.request == Request::CancelOwnJob) {
            Ran sent = ask(row, "Print-Job",
                           "  ATTR name job-name waiting\n  ATTR mimeMediaType document-format application/postscript\n"
                           "  FILE $filename\n",
                           {"-f", page});
            std::smatch m;
            ASSERT_TRUE(std::regex_search(sent.output, m, std::regex(R"(job-id \(integer\) = (\d+))"))) << sent.output;
            id = std::stoi(m[1]);
        } else {
            id = server_->submit("simplex", page, "application/postscript", {}, why, "waiting");
            ASSERT_GT(id, 0) << why;
        }
        ASSERT_EQ(server_->job_state("simplex", id), "pending");
        Ran ran = ask(row, "Cancel-Job", "  ATTR integer job-id " + std::to_string(id) + "\n");
        if (row.outcome == Outcome::Done) {
            EXPECT_EQ(ran.status, 0) << ran.output;
            EXPECT_EQ(server_->job_state("simplex", id), "canceled");
        } else {
            EXPECT_NE(ran.status, 0) << ran.output;
            EXPECT_EQ(server_->job_state("simplex", id), "pending");
            // A server told to stop waits up to a minute for its pending jobs.
            EXPECT_TRUE(server_->cancel_job("simplex", id));
        }
    }

    // Cancel-Current-Job while root's job prints (PostScript that never
    // ends): only an administrator may cancel it.
    void check_cancel_printing_job(const Row &row)
    {
        std::string why, ps = clients_ + "/endless.ps";
        ASSERT_TRUE(server_->add_printer("simplex", "oakt", why)) << why;
        cupsenv::write_text(ps, "%!PS\n{ 1 pop } loop\n");
        int id = server_->submit("simplex", ps, "application/postscript", {}, why, "endless");
        ASSERT_GT(id, 0) << why;
        ASSERT_TRUE(apptest::wait_for([&] { return server_->job_state("simplex", id) == "processing"; }, 60));
        Ran ran = ask(row, "Cancel-Current-Job", "");
        if (row.outcome == Outcome::Done) {
            EXPECT_EQ(ran.status, 0) << ran.output;
            EXPECT_TRUE(apptest::wait_for([&] { return server_->job_state("simplex", id) == "canceled"; }, 60));
        } else {
            EXPECT_NE(ran.status, 0) << ran.output;
            EXPECT_EQ(server_->job_state("simplex", id), "processing");
            EXPECT_TRUE(server_->cancel_job("simplex", id));
        }
    }

    std::string job_user(int id) const { return server_->job_attribute("simplex", id, "job-originating-user-name"); }

    // The log page and the log file it shows: an administrator's, with the
    // service's own SERVER_OPTIONS; anyone else is asked to log in.
    void check_view_log(const Row &row)
    {
        for (const char *path : {"/logs", "/logfile.txt"}) {
            SCOPED_TRACE(path);
            Ran ran = run_as(row.who, clients_,
                             {"curl", "-s", "-o", clients_ + "/page", "-w", "%{http_code}", server_->web_url(path)});
            ASSERT_EQ(ran.status, 0) << ran.output;
            if (row.outcome == Outcome::Done) {
                // PAPPL sends the log file as a part, from its start.
                EXPECT_TRUE(ran.output == "200" || ran.output == "206") << "answered " << ran.output;
                if (std::string(path) == "/logfile.txt") {
                    EXPECT_NE(cupsenv::read_text(clients_ + "/page").find("File printers write into"),
                              std::string::npos)
                        << "the log file shown is not the server's log";
                }
            } else {
                EXPECT_EQ(ran.output, "401");
                EXPECT_EQ(cupsenv::read_text(clients_ + "/page").find("File printers write into"), std::string::npos)
                    << "the log reached a client that is not an administrator";
            }
        }
    }

    // Every TCP socket the server listens on is bound to a loopback address.
    void check_listeners()
    {
        std::set<std::string> inodes;
        std::string fds = "/proc/" + std::to_string(server_->pid()) + "/fd";
        for (const auto &entry : fs::directory_iterator(fds)) {
            std::error_code ec;
            std::string target = fs::read_symlink(entry.path(), ec).string();
            if (target.rfind("socket:[", 0) == 0)
                inodes.insert(target.substr(8, target.size() - 9));
        }
        int listening = 0;
        for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
                if (state != "0A" || !inodes.count(inode))
                    continue;
                listening++;
                EXPECT_TRUE(loopback(local.substr(0, local.find(':')))) << table << ": " << local;
            }
        }
        EXPECT_GE(listening, 1);
    }

    // A /proc/net address: 32-bit words as the kernel holds them, in hex.
    static bool loopback(const std::string &hex)
    {
        unsigned char bytes[16] = {};
        for (size_t word = 0; word * 8 < hex.size() && word < 4; word++) {
            uint32_t value = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
            memcpy(bytes + word * 4, &value, 4);
        }
        if (hex.size() == 8)
            return bytes[0] == 127;
        in6_addr a;
        memcpy(&a, bytes, 16);
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }

    std::unique_ptr<AppServer> server_;
    std::string clients_;
};

// The unit as the build configures it, with the program where the build
// has it and without its man page (the package installs that), checked by
// systemd-analyze verify.
void check_unit()
{
    std::string analyze = cupsenv::find_tool("systemd-analyze");
    if (analyze.empty()) {
        GTEST_SKIP() << "systemd-analyze is not installed here: the unit is not checked";
    }
    cupsenv::TempDir dir("unit");
    std::string unit = cupsenv::read_text(VELDPRINT_APP_UNIT);
    ASSERT_FALSE(unit.empty()) << VELDPRINT_APP_UNIT;
    unit = std::regex_replace(unit, std::regex("ExecStart=[^ ]+"), "ExecStart=" + apptest::app_binary());
    unit = std::regex_replace(unit, std::regex("Documentation=man:[^\n]*\n"), "");
    std::string copy = dir / "veldprint-printer-app.service";
    cupsenv::write_text(copy, unit);
    proc::Result r = cupsenv::run_tool(analyze, {"verify", copy}, {{"SYSTEMD_LOG_LEVEL", "notice"}});
    std::string said = std::string(r.out.begin(), r.out.end()) + r.err;
    EXPECT_EQ(r.status, 0) << said;
    // systemd-analyze verify says more than its exit status.
    std::istringstream lines(said);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("veldprint-printer-app.service") != std::string::npos)
            ADD_FAILURE() << line;
}

// The unit holds every setting of the defaults file with the same value
// (Environment=), so the service is the same without the file, and passes
// each to the server; the file keeps the server on loopback, with the log
// page on.
void check_defaults()
{
    std::map<std::string, std::string> settings = defaults_file_settings();
    ASSERT_FALSE(settings.empty()) << VELDPRINT_APP_DEFAULTS;
    std::string unit = cupsenv::read_text(VELDPRINT_APP_UNIT);
    std::map<std::string, std::string> unit_settings;
    std::istringstream lines(unit);
    std::string line;
    static const std::regex environment(R"(^Environment=(.*)$)"), word(R"(([A-Z_]+)=(\S*))");
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_match(line, m, environment)) {
            std::string words = m[1];
            for (std::sregex_iterator it(words.begin(), words.end(), word), end; it != end; ++it)
                unit_settings[(*it)[1]] = (*it)[2];
        }
    for (const auto &[name, value] : settings) {
        SCOPED_TRACE(name);
        EXPECT_EQ(unit_settings.count(name), 1u) << "the unit has no default for " << name;
        EXPECT_EQ(unit_settings[name], value) << "the unit's default differs from the file's";
        EXPECT_NE(unit.find("=${" + name + "}"), std::string::npos) << "the unit passes " << name << " to no option";
    }
    EXPECT_EQ(settings["LISTEN_HOSTNAME"], "");
    EXPECT_EQ(settings["SERVER_OPTIONS"], "web-log");
}

TEST_P(Security, Row)
{
    const Row &row = GetParam();
    switch (row.request) {
    case Request::AddPrinter:
        check_add_printer(row);
        break;
    case Request::AddFilePrinterOutside:
        check_file_printer_outside(row);
        break;
    case Request::Print:
        check_print(row);
        break;
    case Request::DisablePrinter:
        check_disable_printer(row);
        break;
    case Request::CancelOwnJob:
    case Request::CancelJobOfAnother:
        check_cancel_job(row);
        break;
    case Request::CancelPrintingJobOfAnother:
        check_cancel_printing_job(row);
        break;
    case Request::ListenWithDefaults:
        check_listeners();
        break;
    case Request::ViewLog:
        check_view_log(row);
        break;
    case Request::VerifyUnit:
        check_unit();
        break;
    case Request::CompareDefaults:
        check_defaults();
        break;
    }
    if (server_) {
        EXPECT_TRUE(server_->running()) << server_->log();
    }
}

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Security, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
