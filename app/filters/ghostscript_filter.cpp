// Runs Ghostscript's cups device on the spooled document and reads its
// raster back page by page.  Copies: the printer makes them (the copies
// record), except collated copies, which are whole renderings of the
// document, each a job of its own for the pairing rule, as CUPS does.
//
// Every wait on Ghostscript (for its first page, for the next row, for its
// exit) looks at the job's cancel flag at least every PollMs: a document
// that never ends a page is stopped by Cancel-Job, and Ghostscript with it.
// No wait sleeps past what it waits for: Ghostscript's raster and messages
// come through pipes, and its exit through a pidfd, all polled together.
//
// The raster is read in pieces of RasterChunk bytes: libcups asks for one
// row at a time (621 bytes at A4 600 dpi), and a system call or two per
// row cost the job thread a tenth of its time.
#include "ghostscript_filter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <cups/raster.h>

#include "fd.h"
#include "raster_pages.h"

extern char **environ;

namespace veldapp {

namespace {

// How often a wait looks at the cancel flag.
const int PollMs = 100;
// How long Ghostscript has to go after SIGTERM before SIGKILL.
const int TermGraceMs = 2000;
// How much of Ghostscript's messages the job's log gets.
const size_t MessageBytes = 1024;
// What one read of Ghostscript's raster takes at most, and how much its
// pipe holds, so that Ghostscript runs ahead of the encoder by more than a
// few rows and each of them wakes the other less often.
const size_t RasterChunk = 128 * 1024;
const int RasterPipeBytes = 1024 * 1024;

// A pipe whose ends the server does not hand down.
bool make_pipe(Fd &read_end, Fd &write_end)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

// A file descriptor that polls readable once the child has exited; -1
// where the kernel has none (before Linux 5.3), and the waits then nap.
int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// The program's full path from PATH, "" when there is none.
std::string find_program(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char *path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// The child between fork and exec: async-signal-safe calls only.  It dies
// with the job's thread, so a server that exits leaves no Ghostscript
// behind; nothing of the server (its sockets, the printer's device) goes
// along; the job thread's blocked or ignored signals are not inherited.
[[noreturn]] void exec_child(const char *program, char *const argv[], int out, int err, int exec_error, pid_t server)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != server)
        _exit(127);
    int input = open("/dev/null", O_RDONLY);
    if (input < 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(127);
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // exec_error stays open until the exec
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGHUP})
        signal(sig, SIG_DFL);
    execve(program, argv, environ);
    int error = errno;
    ssize_t ignored = write(exec_error, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// The Ghostscript child of one rendering: its raster output, read through
// a callback that keeps an eye on the job, and the start of its messages.
class Ghostscript {
public:
    explicit Ghostscript(pappl_job_t *job) : job_(job) {}
    Ghostscript(const Ghostscript &) = delete;
    Ghostscript &operator=(const Ghostscript &) = delete;
    ~Ghostscript() { end(true); }

    // Starts Ghostscript with its output and its messages on pipes.
    bool start(const std::vector<std::string> &args)
    {
        std::string program = find_program(args.front());
        if (program.empty()) {
            papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Ghostscript could not be started: no %s in PATH.",
                        args.front().c_str());
            return false;
        }
        Fd out_write, err_write, error_read, error_write;
        if (!make_pipe(out_, out_write) || !make_pipe(err_, err_write) || !make_pipe(error_read, error_write))
            return log_errno("Cannot make a pipe for Ghostscript");
        fcntl(err_.get(), F_SETFL, O_NONBLOCK);
        fcntl(out_.get(), F_SETFL, O_NONBLOCK);
        fcntl(out_.get(), F_SETPIPE_SZ, RasterPipeBytes);  // a smaller pipe still works

        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid_t server = getpid();
        pid_ = fork();
        if (pid_ == 0)
            exec_child(program.c_str(), argv.data(), out_write.get(), err_write.get(), error_write.get(), server);
        if (pid_ < 0)
            return log_errno("Ghostscript could not be started");
        // The child's end of the error pipe closes at its exec; an errno
        // comes through it when the exec failed.
        error_write.reset();
        int error = 0;
        ssize_t got;
        while ((got = read(error_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
        }
        if (got > 0) {
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Ghostscript could not be started: %s", strerror(error));
            return false;
        }
        exited_.reset(open_pidfd(pid_));
        return true;
    }

    // Ghostscript's raster, once its first bytes came; null when it wrote
    // none or the job was canceled first.
    cups_raster_t *open_raster()
    {
        if (!raster_)
            raster_ = cupsRasterOpenIO(read_raster, this, CUPS_RASTER_READ);
        return raster_;
    }

    // Ends Ghostscript: waits for its exit unless told to kill it (or the
    // job is canceled meanwhile), then SIGTERM, then SIGKILL.  True when it
    // exited by itself with status 0.
    bool end(bool kill_it)
    {
        if (raster_)
            cupsRasterClose(raster_);
        raster_ = nullptr;
        out_.reset();  // a Ghostscript still writing gets a broken pipe
        if (pid_ <= 0)
            return false;
        int status = 0;
        bool exited = !kill_it && reap(status, -1);
        if (!exited) {
            kill(pid_, SIGTERM);
            if (!reap(status, TermGraceMs)) {
                papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "Ghostscript did not stop on SIGTERM; killing it.");
                kill(pid_, SIGKILL);
                while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
        pid_ = -1;
        exited_.reset();
        drain_messages();
        err_.reset();
        status_ = status;
        return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // What Ghostscript said and how it ended, for the job's log.
    std::string report() const
    {
        std::string text;
        for (char c : messages_) {
            bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (space && (text.empty() || text.back() == ' '))
                continue;
            text += space ? ' ' : c;
        }
        char how[64];
        if (WIFSIGNALED(status_))
            snprintf(how, sizeof how, "signal %d", WTERMSIG(status_));
        else
            snprintf(how, sizeof how, "exit status %d", WEXITSTATUS(status_));
        return text.empty() ? how : text + "(" + how + ")";
    }

private:
    bool log_errno(const char *what)
    {
        papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s: %s", what, strerror(errno));
        return false;
    }

    bool canceled() const { return papplJobIsCanceled(job_); }

    // libcups' read callback: hands out what was read of Ghostscript's
    // output, reading the next piece when that is used up, and gives up
    // when the job is canceled.
    static ssize_t read_raster(void *ctx, unsigned char *buffer, size_t length)
    {
        Ghostscript &gs = *static_cast<Ghostscript *>(ctx);
        if (gs.canceled()) {
            errno = ECANCELED;
            return -1;
        }
        if (gs.raster_at_ == gs.raster_end_) {
            ssize_t got = gs.read_chunk();
            if (got <= 0)
                return got;
        }
        size_t n = std::min(length, gs.raster_end_ - gs.raster_at_);
        memcpy(buffer, gs.chunk_.data() + gs.raster_at_, n);
        gs.raster_at_ += n;
        return static_cast<ssize_t>(n);
    }

    // Reads the next piece of Ghostscript's output, waiting for it and
    // taking its messages meanwhile; 0 at its end, -1 on a failure or a
    // cancel.
    ssize_t read_chunk()
    {
        if (chunk_.empty()) {
            try {
                chunk_.resize(RasterChunk);
            } catch (const std::bad_alloc &) {
                errno = ENOMEM;
                return -1;
            }
        }
        raster_at_ = raster_end_ = 0;
        for (;;) {
            ssize_t got = read(out_.get(), chunk_.data(), chunk_.size());
            if (got >= 0) {
                raster_end_ = static_cast<size_t>(got);
                return got;
            }
            if (errno != EINTR && errno != EAGAIN)
                return -1;
            if (errno == EAGAIN && !wait_for(out_.get(), PollMs))
                return -1;
            if (canceled()) {
                errno = ECANCELED;
                return -1;
            }
        }
    }

    // Waits up to timeout_ms for `fd` to be readable (or to close), taking
    // Ghostscript's messages meanwhile.  False when poll failed.
    bool wait_for(int fd, int timeout_ms)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {err_.get(), POLLIN, 0}};
        nfds_t count = fd >= 0 ? 2 : 1;
        pollfd *first = fd >= 0 ? fds : fds + 1;
        if (err_.get() < 0)
            count--;
        int ready = poll(first, count, timeout_ms);
        if (ready < 0)
            return errno == EINTR;
        if (fds[1].revents)
            drain_messages();
        return true;
    }

    // Reads what Ghostscript has said so far; keeps the start of it.
    void drain_messages()
    {
        char buffer[4096];
        while (err_.get() >= 0) {
            ssize_t got = read(err_.get(), buffer, sizeof buffer);
            if (got > 0) {
                size_t room = MessageBytes - std::min(MessageBytes, messages_.size());
                messages_.append(buffer, std::min(room, static_cast<size_t>(got)));
            } else if (got == 0) {
                err_.reset();
            } else if (errno != EINTR) {
                return;  // nothing more for now
            }
        }
    }

    // Waits for Ghostscript's exit, taking its messages meanwhile: up to
    // timeout_ms, or with -1 until the job is canceled.  True once reaped.
    bool reap(int &status, int timeout_ms)
    {
        auto began = std::chrono::steady_clock::now();
        for (;;) {
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno == ECHILD))
                return done == pid_;
            int left = PollMs;
            if (timeout_ms < 0) {
                if (canceled())
                    return false;
            } else {
                auto spent =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                        .count();
                if (spent >= timeout_ms)
                    return false;
                left = static_cast<int>(std::min<long long>(left, timeout_ms - spent));
            }
            // Without a pidfd, short naps: the exit follows the end of its
            // messages closely.
            if (!wait_for(exited_.get(), exited_.get() >= 0 ? left : std::min(left, 5)))
                return false;
        }
    }

    pappl_job_t *job_;
    pid_t pid_ = -1;
    int status_ = 0;
    Fd out_, err_;
    Fd exited_;                         // Ghostscript's pidfd
    std::vector<unsigned char> chunk_;  // the raster read, and how far libcups took it
    size_t raster_at_ = 0, raster_end_ = 0;
    cups_raster_t *raster_ = nullptr;
    std::string messages_;
};

// Points from hundredths of a millimetre.
double points(int hundredths_mm)
{
    return hundredths_mm * 72.0 / 2540.0;
}

// The Ghostscript command line for one rendering of a document.
std::vector<std::string> ghostscript_args(const pappl_pr_options_t &options, const std::string &document)
{
    char res[64], width[64], height[64];
    snprintf(res, sizeof res, "-r%dx%d", options.printer_resolution[0], options.printer_resolution[1]);
    snprintf(width, sizeof width, "-dDEVICEWIDTHPOINTS=%.3f", points(options.media.size_width));
    snprintf(height, sizeof height, "-dDEVICEHEIGHTPOINTS=%.3f", points(options.media.size_length));
    return {"gs",
            "-q",
            "-dSAFER",
            "-dNOPAUSE",
            "-dBATCH",
            "-dNOINTERPOLATE",
            "-dNOMEDIAATTRS",
            "-sstdout=%stderr",
            "-sOutputFile=%stdout",
            "-sDEVICE=cups",
            "-dcupsColorSpace=3",  // black, 1 = ink
            "-dcupsBitsPerColor=1",
            "-dcupsColorOrder=0",
            res,
            width,
            height,
            "-dFIXEDMEDIA",
            "-dPDFFitPage",
            "-f",
            document};
}

// Prints Ghostscript's pages until its raster ends.
PagesOutcome print_pages(RasterJob &r, Ghostscript &gs)
{
    cups_raster_t *raster = gs.open_raster();
    if (!raster)  // no pages: judged at the end
        return papplJobIsCanceled(r.job) ? PagesOutcome::Canceled : PagesOutcome::Printed;
    return print_raster_pages(r, raster);
}

// One rendering of the document through the raster callbacks.
PagesOutcome print_rendering(RasterJob &r)
{
    const char *document = papplJobGetFilename(r.job);
    if (!document) {
        papplLogJob(r.job, PAPPL_LOGLEVEL_ERROR, "The job has no document file.");
        return PagesOutcome::Failed;
    }
    if (!r.driver.rstartjob_cb(r.job, r.options, r.device))
        return PagesOutcome::Failed;
    r.pages = 0;
    PagesOutcome outcome = PagesOutcome::Failed;
    {
        Ghostscript gs(r.job);
        if (gs.start(ghostscript_args(*r.options, document)))
            outcome = print_pages(r, gs);
        bool clean = gs.end(outcome != PagesOutcome::Printed);
        if (papplJobIsCanceled(r.job)) {
            outcome = PagesOutcome::Canceled;
        } else if (outcome == PagesOutcome::Printed && !clean) {
            papplLogJob(r.job, PAPPL_LOGLEVEL_ERROR, "Ghostscript could not render the document: %s",
                        gs.report().c_str());
            outcome = PagesOutcome::DocumentFailed;
        } else if (outcome == PagesOutcome::Printed && r.pages == 0) {
            papplLogJob(r.job, PAPPL_LOGLEVEL_ERROR, "Ghostscript rendered no page of the document: %s",
                        gs.report().c_str());
            outcome = PagesOutcome::DocumentFailed;
        } else if (outcome == PagesOutcome::DocumentFailed) {
            papplLogJob(r.job, PAPPL_LOGLEVEL_ERROR, "Ghostscript: %s", gs.report().c_str());
        }
    }
    if (!r.driver.rendjob_cb(r.job, r.options, r.device) && outcome == PagesOutcome::Printed)
        outcome = PagesOutcome::Failed;
    return outcome;
}

// True when the job asks for collated copies of several.
bool collated_copies(pappl_job_t *job, const pappl_pr_options_t &options)
{
    if (options.copies <= 1)
        return false;
    ipp_attribute_t *attr = papplJobGetAttribute(job, "multiple-document-handling");
    const char *handling = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return !handling || strcmp(handling, "separate-documents-uncollated-copies") != 0;
}

}  // namespace

bool print_with_ghostscript(pappl_job_t *job, pappl_device_t *device, void *)
{
    RasterJob r(job, device);
    if (!r.options)
        return false;
    PagesOutcome outcome;
    if (collated_copies(job, *r.options)) {
        int copies = r.options->copies;
        r.options->copies = 1;
        outcome = PagesOutcome::Printed;
        for (int c = 0; c < copies && outcome == PagesOutcome::Printed; c++)
            outcome = print_rendering(r);
    } else {
        outcome = print_rendering(r);
    }
    return filter_result(job, outcome);
}

}  // namespace veldapp
