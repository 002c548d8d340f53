// Starting, driving and stopping the printer application for a test.
#include "app_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "job_file_line.h"
#include "oaktread.h"

namespace fs = std::filesystem;

namespace apptest {

// The user and group the server is switched to when the tests run as root; the child's setgid and
// setuid and give_to_server's chown use the same id, so every folder the server must write belongs
// to the user it becomes.
const uid_t NobodyId = 65534;

// An empty VELDPRINT_INSTALL_ROOT counts as unset, so the build's own binary folder from
// cupsenv::bin_dir() is used.
std::string app_binary()
{
    const char *root = getenv("VELDPRINT_INSTALL_ROOT");
    if (root && *root)
        return std::string(root) + "/usr/sbin/veldprint-printer-app";
    return cupsenv::bin_dir() + "/veldprint-printer-app";
}

// As another user the server runs as that user, so the program is used where it lies; as root it
// runs as NobodyId and gets a copy it can read and execute.
std::string shared_app_binary()
{
    if (geteuid() != 0)
        return app_binary();
    // One copy for the test process, removed when it ends.  Should it fail,
    // the original runs, and the server's first words say why it cannot.
    static const std::string copy = [] {
        // Static, so the folder and the copy in it last until the test process exits.
        static cupsenv::TempDir dir("app-program");
        std::string path = dir / "veldprint-printer-app";
        std::error_code ec;
        // Errors come back through ec instead of being thrown; overwrite_existing lets the copy be
        // made again over an earlier file of that name.
        fs::copy_file(app_binary(), path, fs::copy_options::overwrite_existing, ec);
        if (ec || chmod(path.c_str(), 0755) != 0) {
            fprintf(stderr, "cannot copy %s to %s: %s\n", app_binary().c_str(), path.c_str(), ec.message().c_str());
            // This fallback is stored in `copy` like a good path, so later calls do not try to
            // copy again.
            return app_binary();
        }
        return path;
    }();
    return copy;
}

// Matches the child in start(), which changes user only when running as root; socket_path and the
// messages in start() name this user.
uid_t server_uid()
{
    return geteuid() == 0 ? NobodyId : geteuid();
}

// Only root can hand a path to another user; a failed chown is printed but not fatal, and the
// server's own error later shows what it could not write.
void give_to_server(const std::string &path)
{
    if (geteuid() == 0 && chown(path.c_str(), NobodyId, NobodyId) != 0)
        perror(("chown " + path).c_str());
}

namespace {

// A folder the server may write.
void server_dir(const std::string &path)
{
    // Made before the chown, which needs the folder to exist.
    cupsenv::make_dir(path);
    give_to_server(path);
}

// A blocking connect to host_ and port; true only when it succeeds, and the socket is closed in
// every case so repeated polling does not leak descriptors.
bool port_answers(const std::string &host, int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool up = s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (s >= 0)
        close(s);
    return up;
}

// Standard output first, then standard error, as one text for failure messages.
std::string text(const proc::Result &r)
{
    return std::string(r.out.begin(), r.out.end()) + r.err;
}

}  // namespace

// Each of ours is dropped when a given option has the same NAME= prefix: given "log-level=info",
// "log-level=debug" is not added and "log-level=info" is.
AppServer::AppServer(const std::string &tag, const std::vector<std::string> &wrapper,
                     const std::vector<std::string> &options, const std::string &program)
    : dir_("app-" + tag), program_(program.empty() ? shared_app_binary() : program), wrapper_(wrapper)
{
    // The tests' options, each replaced by one of the same name given.
    std::vector<std::string> ours = {"listen-hostname=127.0.0.1", "output-directory=" + (dir_ / "output"),
                                     "log-level=debug", "server-options=no-tls"};
    for (const std::string &option : ours) {
        // The name keeps its '=', so "log-level=" does not match a given option such as
        // "log-levels=x".
        std::string name = option.substr(0, option.find('=') + 1);
        bool replaced = false;
        for (const std::string &given : options)
            replaced = replaced || given.compare(0, name.size(), name) == 0;
        if (!replaced)
            options_.push_back(option);
    }
    // A given "server-options=" removes our "server-options=no-tls" above and is not passed on
    // either, so the application's default applies.
    for (const std::string &given : options)
        if (given.back() != '=')  // NAME= leaves the application's default
            options_.push_back(given);
    // Only a given listen-hostname that parses as an IPv4 address becomes host_, since
    // port_answers connects with inet_pton; with several, the last one wins.
    const std::string listen = "listen-hostname=";
    in_addr address{};
    for (const std::string &given : options)
        if (given.compare(0, listen.size(), listen) == 0 &&
            inet_pton(AF_INET, given.c_str() + listen.size(), &address) == 1)
            host_ = given.substr(listen.size());
    // VELDPRINT_APP_WRAPPER runs every test's server under a debugger or
    // checker, e.g. "gdb -batch -ex run -ex 'thread apply all bt' --args".
    if (const char *w = getenv("VELDPRINT_APP_WRAPPER"); w && wrapper_.empty()) {
        // Used only when the caller passed no wrapper; the words are split at whitespace by the
        // stream.
        std::istringstream words(w);
        std::string word;
        while (words >> word)
            wrapper_.push_back(word);
    }
    // The server writes these after it changes user, so they are made and handed to it before the
    // first start; then up to three starts are tried while pid_ shows none running.
    server_dir(dir_ / "state");
    server_dir(dir_ / "tmp");
    server_dir(dir_ / "spool");
    server_dir(output_root());
    // A port found free can be taken before the server binds it: try anew.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; attempt++)
        trouble_ = start();
}

// Runs the server in the foreground of a child; "" once it answers.  A
// child that cannot go on says which step failed and why, in server.out.
std::string AppServer::start()
{
    // A new port on every attempt, so a retry after losing the port to another process binds
    // elsewhere.
    port_ = free_port();
    std::string out = dir_ / "server.out", logfile = dir_ / "state/server.log";
    std::string port = std::to_string(port_), spool = dir_ / "spool";
    std::string state = dir_ / "state", tmp = dir_ / "tmp";
    std::string as = " as " + cupsenv::user_name(server_uid());
    // The wrapper's words come first, so the wrapper runs the program with its arguments; options_
    // follow the fixed server-port, spool and log options.
    std::vector<std::string> args = wrapper_;
    args.insert(args.end(), {program_, "server", "-o", "server-port=" + port, "-o", "spool-directory=" + spool, "-o",
                             "log-file=" + logfile});
    for (const std::string &option : options_)
        args.insert(args.end(), {"-o", option});
    std::vector<char *> argv;
    // argv points into args, which stays alive in this frame until execvp replaces the child.
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Taken before fork so the child can tell whether its parent is still the test.
    pid_t test = getpid();
    ended_ = false;
    pid_ = fork();
    if (pid_ == 0) {
        // Until its output is open, the child speaks on the test's.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            cupsenv::child_gives_up("server: cannot open " + out, 126);
        // The open descriptor is close-on-exec, but the duplicates on 1 and 2 are not, so they
        // stay open across execvp and receive the server's output.
        dup2(fd, 1);
        dup2(fd, 2);
        // HOME and XDG_CONFIG_HOME both point at state, and TMPDIR at tmp, where socket_path
        // expects the server's socket.
        setenv("XDG_CONFIG_HOME", state.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("HOME", state.c_str(), 1);
        setenv("LC_ALL", "C", 1);
        // setgroups and setgid come before setuid, because once the user is no longer root those
        // calls fail.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(NobodyId) != 0 || setuid(NobodyId) != 0))
            cupsenv::child_gives_up("server: cannot become" + as, 126);
        // The server goes with the test, even when the test is killed.  A
        // change of user clears this, so it comes after.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Had the test ended before prctl, no signal would ever come; checking the parent after
        // prctl closes that gap.
        if (getppid() != test) {
            // Cleared because no failed call lies behind this message.
            errno = 0;
            cupsenv::child_gives_up("server: the test that started it has ended", 126);
        }
        // A core dump, when the system makes them, lands beside the state.
        if (chdir(state.c_str()) != 0)
            cupsenv::child_gives_up("server: cannot enter " + state + as, 126);
        // execvp searches PATH, so a wrapper named by its bare command name, such as gdb, is
        // found; 127 and 126 follow the shell's codes for a program not found and one that cannot
        // run.
        execvp(argv[0], argv.data());
        cupsenv::child_gives_up(std::string("server: cannot run ") + argv[0] + as, 127);
    }
    if (pid_ < 0)
        return std::string("cannot fork for the server: ") + strerror(errno);
    int status = 0;
    // Polls port_answers for up to 30 seconds; the branch below tells a child still running (pid_
    // above zero) from one that ended on its own.
    if (cupsenv::wait_until_serving(
            pid_, [&] { return port_answers(host_, port_); }, 30, &status))
        return "";
    std::string what;
    if (pid_ > 0) {
        what = "the server did not answer on port " + port + " within 30 seconds and was stopped";
        // Killed and reaped so no zombie remains, and pid_ is set to -1 so the constructor's or
        // restart's loop tries again.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    } else {
        what = "the server " + cupsenv::how_it_ended(status) + " before it answered on port " + port;
    }
    // Both the console output and the log file are quoted, since a child that failed before its
    // log opened wrote only server.out.
    std::string said = cupsenv::read_text(out) + cupsenv::read_text(logfile);
    return what + (said.empty() ? ", saying nothing" : "; it said:\n" + said);
}

// A sanitizer's report in the server's output (a memory fault, undefined
// behaviour, or the leaks found at its exit), "" when there is none.  In a
// build without sanitizers there never is.
std::string AppServer::sanitizer_report() const
{
    // Returns from the start of the line holding the first mark found to the end of the output;
    // the marks are tried in order, so an AddressSanitizer report wins over an earlier "runtime
    // error:".
    std::string out = cupsenv::read_text(dir_ / "server.out");
    for (const char *mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (size_t at = out.find(mark); at != std::string::npos)
            return out.substr(out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1);
    return "";
}

// A report fails the running test: with PAPPL instrumented, a fault or a
// leak inside the server is the test's finding, not the server's secret.
void AppServer::fail_on_sanitizer_report() const
{
    // ADD_FAILURE does not stop the test, so it can be called from stop and from the destructor.
    if (std::string report = sanitizer_report(); !report.empty())
        ADD_FAILURE() << "the server's sanitizer reported:\n" << report;
}

// Returns true when nothing runs or the server ended within `seconds` after SIGTERM, false when
// SIGKILL was needed.
bool AppServer::stop(int seconds, pid_t thread)
{
    if (pid_ <= 0)
        return true;
    // A positive thread id sends SIGTERM to that one thread of the server with tgkill instead of
    // to the process.
    if (thread > 0)
        syscall(SYS_tgkill, pid_, thread, SIGTERM);
    else
        kill(pid_, SIGTERM);
    int status = 0;
    bool ended = wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // Reset even after SIGKILL, so running() reports false and the destructor sends no more
    // signals.
    pid_ = -1;
    fail_on_sanitizer_report();
    return ended;
}

// Each entry of /proc/PID/task is named by a thread id; when the process is gone, ec is set and
// the list is empty.
std::vector<pid_t> AppServer::threads() const
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec))
        found.push_back(static_cast<pid_t>(std::stol(task.path().filename())));
    return found;
}

bool AppServer::restart()
{
    // Starts only when no server is running: after stop() pid_ is -1, but while one still runs
    // this returns true without starting another.
    for (int attempt = 0; attempt < 3 && pid_ <= 0; attempt++)
        trouble_ = start();
    return pid_ > 0;
}

// SIGTERM ends PAPPL's main loop at once; SIGKILL after thirty seconds.
AppServer::~AppServer()
{
    // A server already stopped or already reaped by running() is not signalled again; its output
    // is still checked for reports.
    if (pid_ <= 0 || ended_) {
        fail_on_sanitizer_report();
        return;
    }
    // A server that does not end within 30 seconds of SIGTERM is killed and reaped, so no child
    // outlives the test object.
    kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 30)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    fail_on_sanitizer_report();
}

bool AppServer::running() const
{
    // Once running() has reaped the child, ended_ keeps it from calling waitpid on a pid that may
    // be reused.
    if (pid_ <= 0 || ended_)
        return false;
    int status = 0;
    // WNOHANG gives 0 while the child runs, its pid once it has exited (its status kept for
    // log()), and -1 on error, which also reads as not running.
    pid_t seen = waitpid(pid_, &status, WNOHANG);
    if (seen == pid_) {
        end_status_ = status;
        ended_ = true;
    }
    return seen == 0;
}

std::string AppServer::log() const
{
    // Before the server has ended, only what it said; afterwards the way it ended comes first.
    std::string said = cupsenv::read_text(dir_ / "server.out") + cupsenv::read_text(dir_ / "state/server.log");
    if (!ended_)
        return said;
    return "the server " + cupsenv::how_it_ended(end_status_) +
           (said.empty() ? ", saying nothing" : "; it said:\n" + said);
}

std::string AppServer::log_end(size_t lines) const
{
    std::string said = log();
    size_t at = said.size();
    // Steps back one newline per line wanted. With "a\nb\nc\n" and 2 lines, at goes 6, 5, 3, and
    // "c\n" is returned, the final newline counting as a line; too few newlines give the whole
    // log.
    while (lines-- > 0 && at > 0 && (at = said.rfind('\n', at - 1)) != std::string::npos) {
    }
    return "the server's log ends:\n" + (at == std::string::npos ? said : said.substr(at + 1));
}

// PAPPL's main loop puts a server's socket in its TMPDIR, named with its user.
std::string AppServer::socket_path() const
{
    // The file name has to match the one the server builds from its TMPDIR, which start() sets to
    // dir_/tmp, and from its user id.
    return dir_ / ("tmp/veldprint-printer-app" + std::to_string(server_uid()) + ".sock");
}

// libcups takes a host name that is a path as a domain socket.
std::string AppServer::socket_uri() const
{
    std::string uri = "ipp://";
    for (char c : socket_path())
        uri += c == '/' ? std::string("%2F") : std::string(1, c);
    return uri + "/";
}

proc::Result AppServer::subcommand(const std::vector<std::string> &args) const
{
    bool authenticated = std::any_of(options_.begin(), options_.end(),
                                     [](const std::string &o) { return o.rfind("auth-service=", 0) == 0; });
    bool local = authenticated || host_ != "127.0.0.1";
    // args.front() is the sub-command's name; "-u" and the server's address are put right after
    // it, ahead of the caller's arguments.
    std::vector<std::string> all = {args.front(), "-u", local ? socket_uri() : base_uri() + "/"};
    all.insert(all.end(), args.begin() + 1, args.end());
    // PAPPL's main loop leaves its option list to the exit in a sub-command;
    // under the sanitizers that leak would fail the command.
    const char *asan = getenv("ASAN_OPTIONS");
    std::string options = std::string(asan ? asan : "") + ":detect_leaks=0";
    // The installed or built binary runs the sub-command, not program_.
    return cupsenv::run_tool(app_binary(), all, {{"LC_ALL", "C"}, {"ASAN_OPTIONS", options}}, 60000);
}

bool AppServer::add_printer(const std::string &name, const std::string &driver, std::string &why)
{
    // Made and handed to the server first, so the server's user can create job files in it.
    server_dir(output_dir(name));
    return add_printer_on(name, driver, "file://" + output_dir(name) + "?ext=oakt", why);
}

bool AppServer::add_printer_on(const std::string &name, const std::string &driver, const std::string &device_uri,
                               std::string &why)
{
    proc::Result r = subcommand({"add", "-d", name, "-m", driver, "-v", device_uri});
    why = text(r);
    return r.status == 0;
}

std::string http_answer(const proc::Result &r, int &status)
{
    // curl's "-w \n%{http_code}" ends the output with a newline and the code: "ok\n200" gives "ok"
    // and 200; with no newline the status is 0 and the whole output is returned.
    std::string out(r.out.begin(), r.out.end());
    size_t nl = out.rfind('\n');
    status = nl == std::string::npos ? 0 : atoi(out.c_str() + nl + 1);
    return nl == std::string::npos ? out : out.substr(0, nl);
}

std::string AppServer::web(const std::string &path, int &status, const std::vector<std::string> &curl_args,
                           bool cookies) const
{
    // One cookie jar per server folder, so a session cookie set by one call is sent by the next.
    std::string jar = dir_ / "cookies";
    std::vector<std::string> args = {"-s", "-w", "\n%{http_code}"};
    if (cookies)
        args.insert(args.end(), {"-c", jar, "-b", jar});
    args.insert(args.end(), curl_args.begin(), curl_args.end());
    args.push_back(web_url(path));
    return http_answer(cupsenv::run_tool("curl", args, {}, 60000), status);
}

std::string AppServer::form_session(const std::string &path) const
{
    int status = 0;
    std::string page = web(path, status);
    std::smatch m;
    // "" when the page did not load with 200 or has no hexadecimal session field; the first such
    // field wins.
    if (status != 200 || !std::regex_search(page, m, std::regex("name=\"session\" value=\"([0-9a-f]+)\"")))
        return "";
    return m[1];
}

proc::Result AppServer::ipptool(const std::string &uri, const std::string &test_text,
                                const std::vector<std::string> &extra) const
{
    // Tests send requests from several threads at once.
    static std::atomic<int> counter{0};
    // The pid and an atomic counter give each request file its own name, even when threads of
    // several test processes write at once.
    std::string path = dir_ / ("request-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".test");
    cupsenv::write_text(path, test_text);
    // "-t" gives a test report, "-T 120" a timeout; the extra arguments go before the URI and
    // file, since ipptool reads options first.
    std::vector<std::string> args = {"-t", "-T", "120"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(uri);
    args.push_back(path);
    return cupsenv::run_tool("ipptool", args, {{"LC_ALL", "C"}}, 300000);
}

std::string print_job_request(const std::string &format, const std::vector<std::string> &attributes,
                              const std::string &job_name)
{
    std::string lines = "  ATTR name requesting-user-name tester\n";
    // The job name is quoted, so a name with spaces stays one value.
    if (!job_name.empty())
        lines += "  ATTR name job-name \"" + job_name + "\"\n";
    if (!format.empty())
        lines += "  ATTR mimeMediaType document-format " + format + "\n";
    lines += "  GROUP job-attributes-tag\n";
    // Each attribute is copied after ATTR as it stands, so it must be written as "type name
    // value".
    for (const std::string &a : attributes)
        lines += "  ATTR " + a + "\n";
    lines += "  FILE $filename\n  STATUS successful-ok\n  STATUS successful-ok-ignored-or-substituted-attributes\n"
             "  DISPLAY job-id\n";
    return ipp_test("Print-Job", lines);
}

int printed_job_id(const proc::Result &r, std::string &why)
{
    // why always gets the output, and 0 is returned when ipptool failed or showed no job-id.
    why = text(r);
    std::smatch m;
    static const std::regex id(R"(job-id \(integer\) = (\d+))");
    if (r.status != 0 || !std::regex_search(why, m, id))
        return 0;
    return std::stoi(m[1]);
}

int AppServer::submit(const std::string &printer, const std::string &file, const std::string &format,
                      const std::vector<std::string> &attributes, std::string &why, const std::string &job_name)
{
    // "-f file" sets the $filename that print_job_request's FILE line sends.
    return printed_job_id(ipptool(printer_uri(printer), print_job_request(format, attributes, job_name), {"-f", file}),
                          why);
}

std::string AppServer::job_attribute(const std::string &printer, int job_id, const std::string &name) const
{
    std::string test = ipp_test("Get-Job-Attributes", "  ATTR integer job-id " + std::to_string(job_id) +
                                                          "\n  ATTR name requesting-user-name tester\n"
                                                          "  STATUS successful-ok\n  DISPLAY " +
                                                          name + "\n");
    // ipptool shows "name (type) = value", indented, a line each.
    std::istringstream lines(text(ipptool(printer_uri(printer), test)));
    // The name plus " (" keeps "job-state" from matching "job-state-message".
    std::string line, start = name + " (";
    while (std::getline(lines, line)) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, start.size(), start) != 0)
            continue;
        // "  job-state (enum) = completed" gives "completed"; the first matching line wins.
        size_t eq = line.find(") = ", at);
        if (eq != std::string::npos)
            return line.substr(eq + 4);
    }
    return "";
}

std::vector<std::pair<int, std::string>> AppServer::jobs(const std::string &printer) const
{
    std::string test = ipp_test("Get-Jobs", "  ATTR keyword which-jobs all\n"
                                            "  ATTR keyword requested-attributes job-id,job-name\n"
                                            "  STATUS successful-ok\n  DISPLAY job-id\n  DISPLAY job-name\n");
    std::string out = text(ipptool(printer_uri(printer), test));
    // ipptool shows each job's name before its id.
    std::vector<std::pair<int, std::string>> found;
    // A job is found only when its name line is directly followed by its id line.
    static const std::regex job(R"(job-name \(nameWithoutLanguage\) = ([^\n]*)\n\s*job-id \(integer\) = (\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), job); it != std::sregex_iterator(); ++it)
        found.emplace_back(std::stoi((*it)[2]), (*it)[1]);
    // Pairs sort by id first, so the list is in job-id order.
    std::sort(found.begin(), found.end());
    return found;
}

std::string AppServer::job_state(const std::string &printer, int job_id) const
{
    return job_attribute(printer, job_id, "job-state");
}

std::string AppServer::job_message(const std::string &printer, int job_id) const
{
    return job_attribute(printer, job_id, "job-state-message");
}

bool AppServer::cancel_job(const std::string &printer, int job_id) const
{
    std::string test =
        ipp_test("Cancel-Job", "  ATTR integer job-id " + std::to_string(job_id) +
                                   "\n  ATTR name requesting-user-name tester\n  STATUS successful-ok\n");
    return ipptool(printer_uri(printer), test).status == 0;
}

bool AppServer::printer_idle(const std::string &printer) const
{
    // IPP's printer-state 3 is idle; both EXPECT lines must hold for ipptool to succeed.
    std::string test =
        ipp_test("Get-Printer-Attributes", "  ATTR keyword requested-attributes printer-state,queued-job-count\n"
                                           "  STATUS successful-ok\n  EXPECT printer-state WITH-VALUE 3\n"
                                           "  EXPECT queued-job-count WITH-VALUE 0\n");
    return ipptool(printer_uri(printer), test).status == 0;
}

bool AppServer::settled_output(const std::string &printer, std::vector<uint8_t> &bytes) const
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(output_dir(printer), ec))
        files.push_back(entry.path().string());
    // Any other number of files, none or several, gives false and leaves `bytes` untouched.
    if (files.size() != 1)
        return false;
    // The file is read even if the server still holds it after 60 seconds.
    wait_for([&] { return !file_open_by_server(files[0]); }, 60);
    bytes = cupsenv::read_bytes(files[0]);
    return true;
}

std::vector<std::vector<uint8_t>> AppServer::settled_outputs(const std::string &printer) const
{
    std::vector<std::vector<uint8_t>> outputs;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(output_dir(printer), ec)) {
        std::string path = entry.path().string();
        wait_for([&] { return !file_open_by_server(path); }, 60);
        outputs.push_back(cupsenv::read_bytes(path));
    }
    return outputs;
}

// PAPPL reports a job completed before it closes the device: look for the
// file among the server's open files.
bool AppServer::file_open_by_server(const std::string &path) const
{
    std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    std::error_code ec;
    // Each /proc/PID/fd entry links to the open file; only an exact string match counts, and links
    // that cannot be read give an empty path and match nothing.
    for (const auto &entry : fs::directory_iterator(fds, ec)) {
        std::error_code rec;
        if (fs::read_symlink(entry.path(), rec) == path)
            return true;
    }
    return false;
}

JobResult AppServer::wait_job(const std::string &printer, int job_id, const std::string &job_name, int seconds)
{
    JobResult result;
    result.id = job_id;
    // Stops on a final state or when the server is no longer running; otherwise result.state stays
    // "" after `seconds`.
    wait_for(
        [&] {
            std::string s = job_state(printer, job_id);
            if (s == "completed" || s == "canceled" || s == "aborted")
                result.state = s;
            return !result.state.empty() || !running();
        },
        seconds);
    // The path found in the log comes first, and the job's name is used only when the log shows
    // none; the output is read even when the job did not end.
    std::string path = job_file(printer, job_id);
    if (path.empty())
        path = output_dir(printer) + "/" + job_name + ".oakt";
    wait_for([&] { return !file_open_by_server(path); }, 60);
    result.output = cupsenv::read_bytes(path);
    return result;
}

std::string AppServer::job_file(const std::string &printer, int job_id) const
{
    // PAPPL moves the first megabyte of its log to server.log.O.
    std::string log = cupsenv::read_text(dir_ / "state/server.log.O") + cupsenv::read_text(dir_ / "state/server.log");
    // The rotated log comes first, so the text reads in time order.
    return veldapp::job_file_in_log(log, printer, job_id);
}

JobResult AppServer::print(const std::string &printer, const std::string &file, const std::string &format,
                           const std::vector<std::string> &attributes, std::string &why)
{
    // Each job of this server gets its own name, job-1, job-2 and so on, which wait_job may need
    // for the output file name.
    std::string name = "job-" + std::to_string(++jobs_named_);
    int id = submit(printer, file, format, attributes, why, name);
    // When submission fails, a default JobResult is returned and why holds ipptool's output.
    if (id <= 0) {
        JobResult failed;
        return failed;
    }
    return wait_job(printer, id, name);
}

std::string ipp_test(const std::string &operation, const std::string &lines, const std::string &target)
{
    // target comes before $uri in the ATTR uri line, naming which URI attribute the request
    // carries.
    return "{\n  OPERATION " + operation +
           "\n  GROUP operation-attributes-tag\n"
           "  ATTR charset attributes-charset utf-8\n"
           "  ATTR naturalLanguage attributes-natural-language en\n"
           "  ATTR uri " +
           target + " $uri\n" + lines + "}\n";
}

std::vector<uint8_t> without_time(const std::vector<uint8_t> &stream)
{
    // A copy is changed, so the stream passed in keeps its bytes.
    std::vector<uint8_t> out = stream;
    // Each TIME record's payload bytes are zeroed in place, with sizes and every other byte
    // unchanged, so outputs made at different moments can be compared.
    oakt::Stream parsed = oakt::parse(stream.data(), stream.size());
    for (const oakt::Document &doc : parsed.docs)
        for (const oakt::Record &r : doc.records)
            if (r.type == 12)  // TIME
                std::fill(out.begin() + r.offset + 12, out.begin() + r.offset + 12 + r.payload.size(), 0);
    return out;
}

}  // namespace apptest
