// Two hosts on a veth pair, each with its own system bus and avahi-daemon.
#include "private_network.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace apptest {

namespace {

// Reads errno when it is called, so each caller builds this text straight after the failing system
// call, before anything else can change errno.
std::string errno_text(const std::string &what)
{
    return what + ": " + strerror(errno);
}

// Binds a folder over a path of this mount namespace.  A network made
// before in this process left its folder, now removed, there: that bind is
// taken away first.
std::string bind_over(const std::string &folder, const std::string &target)
{
    // Lives for the whole process, so it remembers targets bound by an earlier network. That
    // network's folder is gone, so its bind is detached lazily (MNT_DETACH) before the new folder
    // is bound over the same path.
    static std::set<std::string> bound;
    if (bound.count(target) && umount2(target.c_str(), MNT_DETACH) != 0)
        return errno_text("unmounting the last network's " + target);
    if (mount(folder.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return errno_text("binding " + folder + " over " + target);
    bound.insert(target);
    return "";
}

// A network and mount namespace of the calling process's own, with a
// private folder bound over /run (so the daemons' sockets and pid files
// stay there).
std::string enter_namespaces(const std::string &run)
{
    // Moves the calling process itself into the new namespaces. Every process it forks afterwards,
    // including the daemons and the peer holder, starts inside them.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return errno_text("unshare of the network and mount namespaces");
    // Recursive private propagation keeps the bind over /run, and the one over
    // /etc/avahi/services, from showing up in the mount namespace that was left.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno_text("making the mounts private");
    if (std::string why = bind_over(run, "/run"); !why.empty())
        return why;
    // Made after the bind, because the bind hides what the old /run held. EEXIST is accepted, so a
    // folder that already has these directories still works.
    for (const char *dir : {"/run/dbus", "/run/avahi-daemon"})
        if (mkdir(dir, 0755) != 0 && errno != EEXIST)
            return errno_text(std::string("making ") + dir);
    return "";
}

// Standard output first, then standard error, as one text for error messages.
std::string text(const proc::Result &r)
{
    return std::string(r.out.begin(), r.out.end()) + r.err;
}

// avahi-browse -p escapes ';', '\' and unprintable bytes as \DDD (decimal).
std::string unescape(const std::string &s)
{
    // Example: "a\059b" gives "a;b". The three digits must all lie inside the string (i + 3 <
    // size), and only the first one is checked to be a digit. Adding 3 here, plus the loop's own
    // step, skips the backslash and its digits.
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3)));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The TXT field: "key=value" strings in double quotes, separated by spaces.
std::map<std::string, std::string> parse_txt(const std::string &field)
{
    // Example: "\"a=1\" \"b\"" gives {a: "1", b: ""}. A quote preceded by a backslash does not end
    // a pair. With a repeated key, the last value wins. An unclosed quote runs to the end of the
    // field.
    std::map<std::string, std::string> txt;
    size_t at = 0;
    while ((at = field.find('"', at)) != std::string::npos) {
        size_t end = at + 1;
        while (end < field.size() && (field[end] != '"' || field[end - 1] == '\\'))
            end++;
        std::string pair = field.substr(at + 1, end - at - 1);
        size_t eq = pair.find('=');
        txt[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        at = end + 1;
    }
    return txt;
}

}  // namespace

// Only the effective user id is checked. Whether the tools are installed is found out later, when
// build() runs them.
std::string PrivateNetwork::unavailable()
{
    if (geteuid() != 0)
        return "the private network needs root: it makes network and mount namespaces and runs "
               "dbus-daemon and avahi-daemon in them";
    return "";
}

// build() runs only when unavailable() finds nothing in the way. An empty trouble_ afterwards
// means both hosts came up.
PrivateNetwork::PrivateNetwork(const std::string &tag) : dir_("net-" + tag)
{
    trouble_ = unavailable();
    if (trouble_.empty())
        trouble_ = build();
}

std::string PrivateNetwork::build()
{
    // Names and addresses of this test's own, from its process id.
    unsigned n = static_cast<unsigned>(getpid());
    // Example: with pid 12345, the interfaces are vn12345a and vn12345b. The "vn" prefix, up to
    // six digits and one letter stay within the kernel's limit on interface names.
    here_if_ = "vn" + std::to_string(n % 1000000) + "a";
    peer_if_ = "vn" + std::to_string(n % 1000000) + "b";
    std::string net = "10.237." + std::to_string((n >> 6) & 255) + ".";
    here_addr_ = net + std::to_string((n & 63) * 4 + 1);
    peer_addr_ = net + std::to_string((n & 63) * 4 + 2);
    host_ = "veldnet" + std::to_string(n);

    for (const char *sub : {"here/run", "peer/run", "services"})
        cupsenv::make_dir(dir_ / sub);
    // Must come before the ip commands, so the veth pair and the loopback setup belong to the new
    // network namespace and not to the machine's.
    if (std::string why = enter_namespaces(dir_ / "here/run"); !why.empty())
        return why;
    // The machine's own static services stay out of our daemons.
    if (fs::is_directory("/etc/avahi/services"))
        if (std::string why = bind_over(dir_ / "services", "/etc/avahi/services"); !why.empty())
            return why;

    // The pair is made with both ends here. The peer end moves away only later, once the holder
    // process exists.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"link", "set", "lo", "up"},
                                               {"link", "add", here_if_, "type", "veth", "peer", "name", peer_if_},
                                               {"addr", "add", here_addr_ + "/30", "dev", here_if_},
                                               {"link", "set", here_if_, "up"}}) {
        proc::Result r = here("ip", args);
        if (r.status != 0)
            return "ip " + args[0] + " " + args[1] + ": " + text(r);
    }

    // The peer: a process that holds a network and mount namespace of its own.
    int ready[2];
    // O_CLOEXEC keeps both pipe ends out of the daemons that are exec'd later.
    if (pipe2(ready, O_CLOEXEC) != 0)
        return errno_text("pipe");
    std::string peer_run = dir_ / "peer/run";
    peer_holder_ = fork();
    if (peer_holder_ == 0) {
        // The holder dies with the test. It only pauses, and exists to keep the peer's namespaces
        // alive for as long as it runs.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        // If it fails, the child exits without writing. The read below then sees end of file, and
        // peer_up becomes false.
        if (enter_namespaces(peer_run).empty() && write(ready[1], "1", 1) == 1)
            for (;;)
                pause();
        _exit(1);
    }
    close(ready[1]);
    char byte = 0;
    // A failed fork leaves peer_holder_ negative, so the read is skipped. The read blocks until
    // the holder has entered its namespaces, which the move to its pid needs.
    bool peer_up = peer_holder_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!peer_up)
        return "the peer's namespaces could not be made";
    proc::Result moved = here("ip", {"link", "set", peer_if_, "netns", std::to_string(peer_holder_)});
    if (moved.status != 0)
        return "ip link set netns: " + text(moved);
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"link", "set", "lo", "up"},
                                               {"addr", "add", peer_addr_ + "/30", "dev", peer_if_},
                                               {"link", "set", peer_if_, "up"}}) {
        proc::Result r = on_peer("ip", args);
        if (r.status != 0)
            return "ip on the peer " + args[0] + " " + args[1] + ": " + text(r);
    }

    // This side first, then the peer. Each side starts its bus before its avahi-daemon.
    if (std::string why = start_daemons(false); !why.empty())
        return why;
    return start_daemons(true);
}

std::vector<std::string> PrivateNetwork::peer_prefix() const
{
    // nsenter enters the holder's network and mount namespaces, where the peer's /run is its own
    // folder.
    return {"-t", std::to_string(peer_holder_), "-n", "-m", "--"};
}

pid_t PrivateNetwork::spawn(const std::vector<std::string> &argv, const std::string &log, bool on_peer)
{
    std::vector<std::string> args;
    if (on_peer) {
        // For the peer, the program run is nsenter, followed by the prefix and the tool's resolved
        // path.
        args.push_back(cupsenv::find_tool("nsenter"));
        for (const std::string &a : peer_prefix())
            args.push_back(a);
    }
    args.push_back(cupsenv::find_tool(argv[0]));
    args.insert(args.end(), argv.begin() + 1, argv.end());
    // An unresolved tool gives -1 without forking.
    for (const std::string &a : args)
        if (a.empty())
            return -1;
    // Everything the child needs is made before the fork: the test may run
    // threads (a printer listener), and the child only execs.
    std::vector<char *> argv_c;
    for (std::string &a : args)
        argv_c.push_back(&a[0]);
    argv_c.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The daemon goes with the test, even when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv_c[0], argv_c.data());
        // 127 when the exec fails.
        _exit(127);
    }
    // Only started children are recorded. The destructor ends them in reverse order of this list.
    if (pid > 0) {
        daemons_.push_back(pid);
        logs_.push_back(log);
    }
    return pid;
}

std::string PrivateNetwork::start_daemons(bool on_peer)
{
    std::string side = on_peer ? "peer" : "here";
    std::string dbus_log = dir_ / (side + "/dbus.log");
    // dbus-daemon comes before avahi-daemon, whose config enables D-Bus.
    if (spawn({"dbus-daemon", "--system", "--nofork", "--nopidfile"}, dbus_log, on_peer) <= 0)
        return "dbus-daemon could not be started (scripts/deps installs it)";
    // This is the side's private folder, which is bound over that side's /run. The test can
    // therefore watch for the socket without entering the peer's namespaces.
    std::string bus = dir_ / (side + "/run/dbus/system_bus_socket");
    if (!cupsenv::wait_for([&] { return fs::exists(bus); }, 20))
        return "the " + side + " system bus did not start: " + cupsenv::read_text(dbus_log);
    return start_avahi(on_peer);
}

std::string PrivateNetwork::start_avahi(bool on_peer)
{
    std::string side = on_peer ? "peer" : "here";
    std::string conf = dir_ / (side + "/avahi-daemon.conf");
    // Only the veth interface and loopback (which a machine's avahi-daemon
    // uses by default), IPv4, and no records of the host beyond its
    // addresses.
    cupsenv::write_text(conf, "[server]\nhost-name=" + host_ + (on_peer ? "-peer" : "") +
                                  "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" + (on_peer ? peer_if_ : here_if_) +
                                  ",lo" +
                                  "\nenable-dbus=yes\nratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
                                  "[wide-area]\nenable-wide-area=no\n"
                                  "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    std::string avahi_log = dir_ / (side + "/avahi.log");
    pid_t avahi = spawn({"avahi-daemon", "--no-drop-root", "--no-chroot", "-f", conf}, avahi_log, on_peer);
    if (avahi <= 0)
        return "avahi-daemon could not be started (scripts/deps installs it)";
    // Only this host's daemon is kept, so that stop_avahi_here can end it.
    if (!on_peer)
        here_avahi_ = avahi;
    // Readiness is taken from the log line, not from the process having started.
    if (!cupsenv::wait_for(
            [&] { return cupsenv::read_text(avahi_log).find("Server startup complete") != std::string::npos; }, 30))
        return "avahi-daemon did not start " + side + ": " + cupsenv::read_text(avahi_log);
    return "";
}

std::string PrivateNetwork::stop_avahi_here()
{
    if (here_avahi_ <= 0)
        return "no avahi-daemon runs here";
    pid_t pid = here_avahi_;
    // SIGTERM first; SIGKILL only if the daemon has not been reaped within the wait.
    kill(pid, SIGTERM);
    if (!cupsenv::wait_for([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 10)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Already reaped, so it is removed from daemons_. Otherwise the destructor would signal a pid
    // that may since have been reused.
    daemons_.erase(std::remove(daemons_.begin(), daemons_.end(), pid), daemons_.end());
    // start_avahi reopens avahi.log with O_TRUNC. The first run's log is copied aside so logs()
    // still shows it.
    logs_.push_back(dir_ / "here/avahi-before-restart.log");
    fs::copy_file(dir_ / "here/avahi.log", logs_.back(), fs::copy_options::overwrite_existing);
    here_avahi_ = -1;
    return "";
}

PrivateNetwork::~PrivateNetwork()
{
    // Reverse order of start: publishers first, then the peer's avahi and bus, then this side's.
    // Each avahi-daemon ends before the bus it uses.
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
        pid_t pid = *it;
        kill(pid, SIGTERM);
        if (!cupsenv::wait_for([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 10)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Killed last, once the daemons started through its namespaces have ended.
    if (peer_holder_ > 0) {
        kill(peer_holder_, SIGKILL);
        waitpid(peer_holder_, nullptr, 0);
    }
}

proc::Result PrivateNetwork::run(const std::vector<std::string> &prefix, const std::string &tool,
                                 const std::vector<std::string> &args, int timeout_ms) const
{
    // LC_ALL=C gives the untranslated tool output that browse and the callers search.
    std::vector<std::pair<std::string, std::string>> env = {{"LC_ALL", "C"}};
    if (prefix.empty())
        return cupsenv::run_tool(tool, args, env, timeout_ms);
    std::string program = cupsenv::find_tool(tool);
    // A missing tool looks like a shell's "not found" (status 127), and nsenter is never started.
    if (program.empty()) {
        proc::Result missing;
        missing.status = 127;
        missing.err = tool + ": not installed (scripts/deps installs it)\n";
        return missing;
    }
    std::vector<std::string> all = prefix;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return cupsenv::run_tool("nsenter", all, env, timeout_ms);
}

proc::Result PrivateNetwork::on_peer(const std::string &tool, const std::vector<std::string> &args,
                                     int timeout_ms) const
{
    return run(peer_prefix(), tool, args, timeout_ms);
}

proc::Result PrivateNetwork::here(const std::string &tool, const std::vector<std::string> &args, int timeout_ms) const
{
    return run({}, tool, args, timeout_ms);
}

std::vector<Service> PrivateNetwork::browse(const std::vector<std::string> &prefix, const std::string &type) const
{
    // -t: what is known once the first answers are in; -r: resolved; -p:
    // fields separated by ';'; -k: types as they are, not described.
    proc::Result r = run(prefix, "avahi-browse", {"-t", "-r", "-p", "-k", type}, 30000);
    std::vector<Service> found;
    std::istringstream lines(std::string(r.out.begin(), r.out.end()));
    std::string line;
    while (std::getline(lines, line)) {
        // Only resolved records (lines starting "=;") carry a host, an address and a port. Lines
        // for new or removed services are skipped.
        if (line.rfind("=;", 0) != 0)
            continue;
        std::vector<std::string> f;
        size_t start = 0;
        // Nine fields, each ended by ';': marker, interface, protocol, name, type, domain, host,
        // address and port. Whatever follows the ninth ';' is the TXT field. A line with fewer ';'
        // is skipped.
        for (int i = 0; i < 9; i++) {
            size_t end = line.find(';', start);
            if (end == std::string::npos)
                break;
            f.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        // The test's addresses are IPv4: a host's IPv6 link-local address
        // (avahi resolves either) needs the interface to be of use.
        if (f.size() != 9 || f[7].find(':') != std::string::npos)
            continue;
        Service s;
        s.interface = f[1];
        s.protocol = f[2];
        s.name = unescape(f[3]);
        s.type = f[4];
        s.host = f[6];
        s.address = f[7];
        s.port = std::atoi(f[8].c_str());
        s.txt = parse_txt(line.substr(start));
        found.push_back(s);
    }
    return found;
}

std::vector<Service> PrivateNetwork::browse_on_peer(const std::string &type) const
{
    return browse(peer_prefix(), type);
}

std::vector<Service> PrivateNetwork::browse_here(const std::string &type) const
{
    return browse({}, type);
}

bool PrivateNetwork::publish(const std::string &name, const std::string &type, int port,
                             const std::vector<std::string> &txt, std::string &why)
{
    // Named after the number of daemons running at this point. For example, with four running the
    // log is publish-4.log.
    std::string log = dir_ / ("publish-" + std::to_string(daemons_.size()) + ".log");
    std::vector<std::string> argv = {"avahi-publish", "-s", name, type, std::to_string(port)};
    argv.insert(argv.end(), txt.begin(), txt.end());
    // Published through this host's avahi-daemon. The publisher is kept in daemons_, so it runs
    // until the destructor ends it.
    if (spawn(argv, log, false) <= 0) {
        why = "avahi-publish could not be started (scripts/deps installs avahi-utils)";
        return false;
    }
    // The "Established" line in its log is taken as proof that the service was registered.
    if (cupsenv::wait_for([&] { return cupsenv::read_text(log).find("Established") != std::string::npos; }, 20))
        return true;
    why = "avahi-publish did not register " + name + ": " + cupsenv::read_text(log);
    return false;
}

std::string PrivateNetwork::logs() const
{
    std::string all;
    // Covers every spawned daemon's log and the copy made before a restart, each under a header
    // line.
    for (const std::string &log : logs_)
        all += "--- " + log + "\n" + cupsenv::read_text(log);
    return all;
}

}  // namespace apptest
