// The printer application's system in the fuzzing process (fuzz_server.h).
//
// One connection at a time: the harness connects to a listening socket of
// its own, PAPPL accepts it as its main loop would (_papplClientCreate) and
// its client loop (_papplClientRun) runs in the fuzzing thread, so that an
// input's request is read, answered and its connection closed before the
// next input; only the jobs it started go on in PAPPL's job threads, and
// reset() waits for them.  The input's bytes go in and the answer comes out
// through a helper thread polling the other end.
#include "fuzz_server.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "devices/devices.h"
#include "oakt_driver.h"
#include "pappl_glue.h"
#include "system.h"

namespace veldfuzz {

const char *const printer_names[2] = {"fuzz", "fuzz-duplex"};

namespace {

const char *const printer_drivers[2] = {"oakt", "oakt_duplex"};

// Everything of the running system, made once for the process and kept to
// its end.
struct Server {
    pappl_system_t *system = nullptr;
    std::string dir;             // the temporary folder holding it all
    std::string output;          // where the file: printers write
    std::string state_file;      // the saved state, as the real server keeps it
    std::string server_socket;   // the server's own listener, which its main loop accepts on
    int local_listener = -1;     // domain socket the harness connects to
    int loopback_listener = -1;  // TCP on 127.0.0.1
    sockaddr_un local_address{};
    sockaddr_in loopback_address{};
    std::atomic<bool> loop_ended{false};
};

[[noreturn]] void give_up(const std::string &why)
{
    fprintf(stderr, "fuzz server: %s: %s\n", why.c_str(), strerror(errno));
    abort();
}

void write_file(const std::string &path, const std::string &text, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        give_up("cannot write " + path);
    close(fd);
}

// A stand-in for Ghostscript first in PATH: it hands the document back as
// its "rendering", so that the PDF and PostScript filter's reading of
// whatever Ghostscript writes, its messages and its exit are what the
// input decides.  Ghostscript itself is not what is fuzzed here.
void add_ghostscript_stand_in(const std::string &bin)
{
    write_file(bin + "/gs",
               "#!/bin/sh\n"
               "# The document, the last argument, is the raster.\n"
               "for arg; do doc=$arg; done\n"
               "exec cat -- \"$doc\"\n",
               0755);
    std::string path = bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
}

int listen_local(Server &s)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    s.local_address.sun_family = AF_UNIX;
    snprintf(s.local_address.sun_path, sizeof s.local_address.sun_path, "%s/harness.sock", s.dir.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&s.local_address), sizeof s.local_address) != 0 ||
        listen(fd, 4) != 0)
        give_up("cannot listen on the harness's domain socket");
    return fd;
}

int listen_loopback(Server &s)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    s.loopback_address.sin_family = AF_INET;
    s.loopback_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof s.loopback_address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&s.loopback_address), len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&s.loopback_address), &len) != 0)
        give_up("cannot listen on 127.0.0.1");
    return fd;
}

// Waits until the main loop answers on the server's own socket: it accepts
// only once it has set up what every client reads (the Server header, the
// system's attributes), which it replaces at each start.
void wait_until_answering(Server &s)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", s.server_socket.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        give_up("cannot connect to the server's own socket");
    const char request[] = "OPTIONS * HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1))
        give_up("cannot ask the server's own socket");
    char answer[5];
    for (int waited = 0; waited < 60000; waited += 10) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            ssize_t n = recv(fd, answer, sizeof answer, MSG_WAITALL);
            close(fd);
            if (n != static_cast<ssize_t>(sizeof answer) || memcmp(answer, "HTTP/", sizeof answer) != 0)
                give_up("the main loop did not answer on its own socket");
            return;
        }
        if (s.loop_ended)
            break;
    }
    close(fd);
    give_up("the main loop did not start");
}

// PAPPL's main loop on its own thread, run again if a client stopped it.
void run_main_loop(Server &s)
{
    s.loop_ended = false;
    std::thread([&s] {
        papplSystemRun(s.system);
        s.loop_ended = true;
    }).detach();
    wait_until_answering(s);
}

pappl_printer_t *find_printer(pappl_system_t *system, const char *name)
{
    return papplSystemFindPrinter(system, (std::string("/ipp/print/") + name).c_str(), 0, nullptr);
}

void create_printers(Server &s)
{
    for (int i = 0; i < 2; ++i) {
        if (find_printer(s.system, printer_names[i]))
            continue;
        std::string uri = "file://" + s.output + "/" + printer_names[i] + ".oakt";
        if (!papplPrinterCreate(s.system, 0, printer_names[i], printer_drivers[i],
                                "MFG:Veldran;MDL:OAKT Printer;CMD:OAKT;", uri.c_str()))
            give_up(std::string("cannot create the printer ") + printer_names[i]);
    }
}

Server &start()
{
    // Never destroyed: the main loop runs on, on its own thread, while the
    // process exits, and reads the state file's name as it saves.
    Server &s = *new Server;
    char tmpl[] = "/tmp/veldprint-fuzz-XXXXXX";
    if (!mkdtemp(tmpl))
        give_up("cannot make a temporary folder");
    s.dir = tmpl;
    s.output = s.dir + "/output";
    std::string spool = s.dir + "/spool", bin = s.dir + "/bin";
    mkdir(spool.c_str(), 0700);
    mkdir(bin.c_str(), 0700);
    setenv("HOME", s.dir.c_str(), 1);
    setenv("TMPDIR", spool.c_str(), 1);
    add_ghostscript_stand_in(bin);

    veldapp::add_device_schemes();
    // The real server's options, but its only listener the local socket
    // below: the harness makes its connections itself.
    const char *log_level = getenv("VELDFUZZ_LOG_LEVEL");
    cups_option_t *options = nullptr;
    int n = 0;
    n = cupsAddOption("spool-directory", spool.c_str(), n, &options);
    n = cupsAddOption("output-directory", s.output.c_str(), n, &options);
    n = cupsAddOption("log-file", getenv("VELDFUZZ_LOG") ? getenv("VELDFUZZ_LOG") : "/dev/null", n, &options);
    n = cupsAddOption("log-level", log_level ? log_level : "debug", n, &options);
    n = cupsAddOption("private-server", "yes", n, &options);
    n = cupsAddOption("admin-group", "none", n, &options);
    // Every web page an administrator can switch on but the Network page:
    // its form renames the machine (its /etc/hostname, the kernel's name
    // and avahi-daemon's), and the harness runs as root.
    n = cupsAddOption("server-options", "web-log,web-security,web-remote", n, &options);
    s.system = veldapp::make_system(n, options, nullptr);
    cupsFreeOptions(n, options);
    if (!s.system)
        give_up("the application's system callback failed");
    // What papplMainloop sets before it runs the system.
    papplSystemSetFooterHTML(s.system, veldapp::footer_html);
    pappl_version_t version{};
    snprintf(version.name, sizeof version.name, "veldprint-printer-app");
    snprintf(version.sversion, sizeof version.sversion, "%s", veldapp::app_version);
    sscanf(veldapp::app_version, "%hu.%hu.%hu", &version.version[0], &version.version[1], &version.version[2]);
    papplSystemSetVersions(s.system, 1, &version);
    s.server_socket = s.dir + "/server.sock";
    papplSystemAddListeners(s.system, s.server_socket.c_str());
    s.state_file = s.dir + "/state";
    papplSystemSetSaveCallback(s.system, reinterpret_cast<pappl_save_cb_t>(papplSystemSaveState),
                               const_cast<char *>(s.state_file.c_str()));
    create_printers(s);
    s.local_listener = listen_local(s);
    s.loopback_listener = listen_loopback(s);
    run_main_loop(s);
    return s;
}

Server &the_server()
{
    static Server &s = start();
    return s;
}

int connect_to(Server &s, Peer peer)
{
    int fd;
    if (peer == Peer::Local) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&s.local_address), sizeof s.local_address) != 0)
            give_up("cannot connect to the harness's domain socket");
    } else {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&s.loopback_address), sizeof s.loopback_address) != 0)
            give_up("cannot connect to 127.0.0.1");
    }
    return fd;
}

// Writes the request and reads the answer at once, so that neither side
// waits for the other however long both are; the answer is kept up to a
// limit.
void exchange(int fd, const std::string &request, std::string &answer)
{
    fcntl(fd, F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    bool sending = true;
    char buffer[65536];
    for (;;) {
        if (sending && sent == request.size()) {
            shutdown(fd, SHUT_WR);
            sending = false;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (sending && (p.revents & POLLOUT)) {
            ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                sending = false;  // the server closed: nothing more goes in
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
            if (n > 0 && answer.size() < (1u << 20))
                answer.append(buffer, static_cast<size_t>(n));
        }
    }
}

void replace_all(std::string &text, const std::string &what, const std::string &with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The printers a client added, by name.
void collect_printer(pappl_printer_t *printer, void *data)
{
    auto &names = *static_cast<std::vector<std::string> *>(data);
    names.emplace_back(papplPrinterGetName(printer));
}

std::vector<std::string> all_printers(pappl_system_t *system)
{
    std::vector<std::string> names;
    papplSystemIteratePrinters(system, collect_printer, &names);
    return names;
}

bool any_busy(pappl_system_t *system, bool runnable_only)
{
    for (const std::string &name : all_printers(system))
        if (pappl_printer_t *p = find_printer(system, name.c_str()); p && veldfuzz_printer_busy(p, runnable_only))
            return true;
    return false;
}

}  // namespace

pappl_system_t *server()
{
    return the_server().system;
}

std::string serve(Peer peer, std::string bytes)
{
    Server &s = the_server();
    int fd = connect_to(s, peer);
    pappl_client_t *client = veldfuzz_accept(s.system, peer == Peer::Local ? s.local_listener : s.loopback_listener);
    std::string answer;
    if (client) {
        char token[256];
        papplClientGetCSRFToken(client, token, sizeof token);
        replace_all(bytes, "@SESSION@", token);
        std::thread peer_side([&] { exchange(fd, bytes, answer); });
        veldfuzz_run_client(client);
        peer_side.join();
    }
    close(fd);
    return answer;
}

bool wait_idle(int seconds, bool runnable_only)
{
    pappl_system_t *system = server();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (any_busy(system, runnable_only)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void reset()
{
    Server &s = the_server();
    // A shutdown a client asked for is taken back; if the main loop ended
    // before, it runs again.
    veldfuzz_cancel_shutdown(s.system);
    if (s.loop_ended) {
        veldfuzz_allow_rerun(s.system);
        run_main_loop(s);
    }
    // The input's jobs print to their end, or for 10 s; then those held,
    // stopped or still printing are canceled.
    std::vector<std::string> names = all_printers(s.system);
    for (const std::string &name : names)
        if (pappl_printer_t *p = find_printer(s.system, name.c_str())) {
            papplPrinterResume(p);
            papplPrinterEnable(p);
        }
    // Both waits fit in libFuzzer's 30 s for an input (scripts/fuzz): a job
    // that takes longer than 10 s (a large document, a device that waits) is
    // canceled, and only a cancel that does not end its job is a fault.
    wait_idle(10, true);
    for (const std::string &name : names)
        if (pappl_printer_t *p = find_printer(s.system, name.c_str()))
            papplPrinterCancelAllJobs(p);
    if (!wait_idle(15)) {
        fprintf(stderr, "fuzz server: a canceled job did not end within 15 s\n");
        abort();
    }
    for (const std::string &name : names)
        if (name != printer_names[0] && name != printer_names[1])
            if (pappl_printer_t *p = find_printer(s.system, name.c_str()))
                papplPrinterDelete(p);
    create_printers(s);
    veldfuzz_end_subscriptions(s.system);
    papplSystemCleanJobs(s.system);
    for (const char *name : printer_names)
        truncate((s.output + "/" + name + ".oakt").c_str(), 0);
}

std::string ipp_bytes(ipp_t *request)
{
    std::string out;
    ippWriteIO(
        &out,
        [](void *data, ipp_uchar_t *buffer, size_t bytes) -> ssize_t {
            static_cast<std::string *>(data)->append(reinterpret_cast<char *>(buffer), bytes);
            return static_cast<ssize_t>(bytes);
        },
        1, nullptr, request);
    return out;
}

std::string ipp_post(const std::string &resource, const std::string &ipp, const std::string &document)
{
    return "POST " + resource + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\nContent-Length: " +
           std::to_string(ipp.size() + document.size()) + "\r\n\r\n" + ipp + document;
}

}  // namespace veldfuzz
