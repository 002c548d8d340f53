// Child processes with pipes on all three standard streams.
#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace proc {

// Job id, user, title, one copy and empty options; run puts the program path in argv[0], so these
// become argv[1] onwards.
std::vector<std::string> filter_args(const std::string &file)
{
    std::vector<std::string> a = {"42", "tester", "title", "1", ""};
    if (!file.empty())
        a.push_back(file);
    return a;
}

// Sets up the child's streams, environment and limits, then runs the program.
[[noreturn]] static void exec_child(const std::string &program, const Options &o, int in_rd, int out_wr, int err_wr)
{
    // A file given as input replaces the pipe; failing to open it exits with 127, which run
    // reports as the status just like a failed execv.
    if (!o.input_file.empty()) {
        int fd = open(o.input_file.c_str(), O_RDONLY);
        if (fd < 0)
            _exit(127);
        dup2(fd, 0);
    } else {
        dup2(in_rd, 0);
    }
    if (!o.stdout_file.empty()) {
        int fd = open(o.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            _exit(127);
        dup2(fd, 1);
    } else {
        dup2(out_wr, 1);
    }
    dup2(err_wr, 2);
    // Drops the original pipe descriptors after dup2, including the child's copy of the input
    // pipe's write end; left open, the child's reads on standard input would never see end of
    // file.
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    for (const auto &kv : o.setenv)
        ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
    for (const auto &name : o.unsetenv)
        ::unsetenv(name.c_str());
    if (o.address_space_limit) {
        struct rlimit rl = {o.address_space_limit, o.address_space_limit};
        setrlimit(RLIMIT_AS, &rl);
    }
    if (o.file_size_limit) {
        struct rlimit rl = {o.file_size_limit, o.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    // run ignores SIGPIPE before forking, and an ignored signal stays ignored across exec, so the
    // default is restored for the program.
    signal(SIGPIPE, SIG_DFL);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : o.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Whether the process waits in a system call for its input: read() on
// descriptor 0, or poll()/ppoll() (Linux x86-64 numbers 0, 7 and 271).  Its
// /proc syscall file shows "running" while it runs; `readable` is false when
// the system does not show it at all.
static bool waiting_for_input(pid_t pid, bool &readable)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, first;
    // A running process yields the word 'running' and no argument, so it reads as observable but
    // not waiting; a missing file leaves readable false.
    readable = static_cast<bool>(in >> number);
    if (!readable || !(in >> first))
        return false;
    return (number == "0" && first == "0x0") || number == "7" || number == "271";
}

Result run(const std::string &program, const Options &o)
{
    // Ignored in the parent so a write to a child that has closed its input fails with EPIPE
    // instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        abort();
    pid_t pid = fork();
    if (pid == 0)
        exec_child(program, o, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Non-blocking so a large input cannot stall the loop; each write takes what the pipe has room
    // for.
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    Result r;
    std::vector<uint8_t> pending = o.input_file.empty() ? o.input : std::vector<uint8_t>();
    size_t written = 0;
    bool signalled = false, after_written = false;
    int in_fd = in[1], out_fd = out[0], err_fd = err[0];
    if (o.close_stdout_early) {
        close(out_fd);
        out_fd = -1;
    }
    auto close_fd = [](int &fd) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    };
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::milliseconds(o.timeout_ms);
    bool exited = false;
    int wstatus = 0;
    while (!exited) {
        bool waits_for_signal = !o.sigterm_when.empty() || o.sigterm_after_ms > 0 || o.sigterm_when_input_waits;
        // Input closes once every pending byte is written, unless held open; with a SIGTERM option
        // it stays open until the signal is sent and input_after_sigterm queued.
        if (in_fd >= 0 && written == pending.size() && !o.hold_input_open && (!waits_for_signal || after_written))
            close_fd(in_fd);
        struct pollfd fds[3];
        int n = 0;
        int in_slot = -1, out_slot = -1, err_slot = -1;
        if (in_fd >= 0 && written < pending.size()) {
            in_slot = n;
            fds[n++] = {in_fd, POLLOUT, 0};
        }
        if (out_fd >= 0) {
            out_slot = n;
            fds[n++] = {out_fd, POLLIN, 0};
        }
        if (err_fd >= 0) {
            err_slot = n;
            fds[n++] = {err_fd, POLLIN, 0};
        }
        // The 20 ms timeout lets the signal triggers and the deadline be checked while nothing
        // happens on the pipes.
        poll(fds, (nfds_t)n, 20);
        if (in_slot >= 0 && (fds[in_slot].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t k = write(in_fd, pending.data() + written, pending.size() - written);
            if (k > 0)
                written += (size_t)k;
            else if (k < 0 && errno != EAGAIN)
                written = pending.size();
        }
        uint8_t buf[65536];
        // POLLHUP is included so end of file is read as 0 and closes the descriptor; an error
        // closes it too.
        if (out_slot >= 0 && (fds[out_slot].revents & (POLLIN | POLLHUP))) {
            ssize_t k = read(out_fd, buf, sizeof buf);
            if (k > 0)
                r.out.insert(r.out.end(), buf, buf + k);
            else
                close_fd(out_fd);
        }
        if (err_slot >= 0 && (fds[err_slot].revents & (POLLIN | POLLHUP))) {
            ssize_t k = read(err_fd, buf, sizeof buf);
            if (k > 0)
                r.err.append(reinterpret_cast<char *>(buf), (size_t)k);
            else
                close_fd(err_fd);
        }
        bool due = false;
        // Only the first trigger set is used, in this order; sigterm_when searches all of stderr
        // collected so far.
        if (!o.sigterm_when.empty()) {
            due = r.err.find(o.sigterm_when) != std::string::npos;
        } else if (o.sigterm_after_ms > 0) {
            due = std::chrono::steady_clock::now() > start + std::chrono::milliseconds(o.sigterm_after_ms);
        } else if (o.sigterm_when_input_waits && !signalled) {
            bool readable = true;
            due = waiting_for_input(pid, readable);
            // When /proc cannot show the wait, the child is killed outright and flagged, and no
            // further check is made.
            if (!readable) {
                r.wait_unobservable = true;
                kill(pid, SIGKILL);
                signalled = true;
            }
        }
        if (due && !signalled) {
            kill(pid, SIGTERM);
            signalled = true;
            pending.insert(pending.end(), o.input_after_sigterm.begin(), o.input_after_sigterm.end());
            after_written = true;
        }
        // The child is reaped only after both output pipes reach end of file, so no output is
        // lost; once both are closed, waitpid is retried about every millisecond.
        if (out_fd < 0 && err_fd < 0 && waitpid(pid, &wstatus, WNOHANG) == pid)
            exited = true;
        else if (out_fd < 0 && err_fd < 0)
            usleep(1000);
        if (!exited && std::chrono::steady_clock::now() > deadline) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            exited = true;
        }
    }
    close_fd(in_fd);
    close_fd(out_fd);
    close_fd(err_fd);
    // A child killed at the deadline reports status -1 and signal SIGKILL.
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    return r;
}

}  // namespace proc
