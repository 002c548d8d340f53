// The printer application meets trouble: a printer that takes nothing, a
// raster client that vanishes or stalls in the middle of a document, a
// printer deleted while it prints.  Each row: what is sent, and the job
// state, the printer's state and the output that must follow; after each, a
// good job on the same printer still prints.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>

#include "app_fixture.h"
#include "app_server.h"
#include "printer_listener.h"
#include "raster_fixture.h"

namespace fs = std::filesystem;

namespace {

using apptest::AppServer;

std::string text_of(const proc::Result &r)
{
    return std::string(r.out.begin(), r.out.end());
}

// A PWG raster document of small pages.
std::vector<uint8_t> raster_pages(unsigned count)
{
    std::vector<fixture::Page> pages;
    for (unsigned i = 0; i < count; i++)
        pages.push_back(fixture::make_page(1200, 1600, fixture::Pattern::Marks, 300, 300, i + 1));
    return fixture::raster_bytes(pages, CUPS_RASTER_WRITE_PWG);
}

// A Print-Job whose document the test sends by hand: part of it, then the
// client vanishes or stalls.
class PartialUpload {
public:
    // Over TCP on loopback, or through the server's local socket; a raster
    // document, or one of `length` bytes in another format.
    PartialUpload(const AppServer &server, const std::string &printer, const std::string &name,
                  bool local_socket = false, const char *format = "image/pwg-raster",
                  size_t length = CUPS_LENGTH_VARIABLE)
    {
        http_ = local_socket ? httpConnect2(server.socket_path().c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER,
                                            1, 30000, nullptr)
                             : httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                                            30000, nullptr);
        if (!http_)
            return;
        ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
        std::string uri = server.printer_uri(printer);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
        resource_ = "/ipp/print/" + printer;
        started_ = cupsSendRequest(http_, request, resource_.c_str(), length) == HTTP_STATUS_CONTINUE;
        ippDelete(request);
    }
    ~PartialUpload() { vanish(); }
    bool started() const { return started_; }
    bool send(const uint8_t *bytes, size_t n)
    {
        return cupsWriteRequestData(http_, reinterpret_cast<const char *>(bytes), n) == HTTP_STATUS_CONTINUE;
    }
    // Sends what is still buffered at once, as a client that pauses has.
    void flush() { httpFlushWrite(http_); }
    // The document is whole: the server's answer to the request.
    ipp_status_t finish()
    {
        ipp_t *response = cupsGetResponse(http_, resource_.c_str());
        ipp_status_t status = response ? ippGetStatusCode(response) : cupsLastError();
        ippDelete(response);
        return status;
    }
    // The client's connection breaks: a reset, once the server has had time
    // to read what was sent.
    void reset()
    {
        if (!http_)
            return;
        httpFlushWrite(http_);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        struct linger hard = {1, 0};
        setsockopt(httpGetFd(http_), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        vanish();
    }
    // The client goes away without ending the document.
    void vanish()
    {
        if (http_)
            httpClose(http_);
        http_ = nullptr;
    }

private:
    http_t *http_ = nullptr;
    std::string resource_;
    bool started_ = false;
};

class AppTrouble : public apptest::ServerTest {
protected:
    AppTrouble() : ServerTest({{"simplex", "oakt"}, {"duplex", "oakt_duplex"}}) {}

    // The one job the printer has had so far, found by its name; its id.
    int job_named(const std::string &printer, const std::string &name)
    {
        for (const auto &job : server_->jobs(printer))
            if (job.second == name)
                return job.first;
        return 0;
    }

    // A good job prints on the printer afterwards.
    void next_job_prints(const std::string &printer)
    {
        std::string why, file = server_->dir() + "/good.pwg";
        ASSERT_TRUE(fixture::write_file(file, raster_pages(1)));
        apptest::JobResult job = server_->print(printer, file, "image/pwg-raster", {}, why);
        EXPECT_EQ(job.state, "completed") << why;
        cupsenv::Printed printed = cupsenv::decode_stream(job.output);
        EXPECT_TRUE(printed.problems.empty());
        EXPECT_EQ(printed.stream.docs.size(), 1u);
    }
};

// A printer that takes nothing: one small page, which fits in PAPPL's
// buffer, is a failed job, not a completed one, and the log says why in
// words.
TEST_F(AppTrouble, PrinterThatTakesNothing)
{
    apptest::PrinterListener printer(apptest::PrinterListener::Behaviour::Resets);
    std::string why;
    ASSERT_TRUE(server_->add_printer_on("refuser", "oakt", printer.uri(), why)) << why;
    std::string file = server_->dir() + "/one.pwg";
    ASSERT_TRUE(fixture::write_file(file, raster_pages(1)));
    int id = server_->submit("refuser", file, "image/pwg-raster", {}, why, "small");
    ASSERT_GT(id, 0) << why;
    std::string state;
    apptest::wait_for(
        [&] {
            state = server_->job_state("refuser", id);
            return state == "completed" || state == "aborted" || state == "canceled";
        },
        120);
    EXPECT_EQ(state, "aborted");
    std::string log = server_->log();
    // Why, in words: the reset shows when the job connects, or only at the
    // flush of its few kilobytes, which the driver then names
    // (Status.EachFailureInWords has the words of every failure).
    bool at_connect = log.find("cannot be reached: Connection reset by peer") != std::string::npos ||
                      log.find("closed the connection") != std::string::npos;
    bool at_flush = log.find("The printer did not take the end of a document") != std::string::npos;
    EXPECT_TRUE(at_connect || at_flush) << log;
    EXPECT_EQ(log.find("%z"), std::string::npos);
    EXPECT_EQ(log.find("(null)"), std::string::npos);
}

// Junk in the printer's own format, named or typed as it (a document that
// names no format starts as the printer's stream does): each job fails
// with its reason, not a byte reaches the printer, the server lives and
// the printer prints on.  A stream cut short is junk too.
TEST_F(AppTrouble, JunkInThePrintersOwnFormat)
{
    std::string why, good = server_->dir() + "/good.pwg";
    ASSERT_TRUE(fixture::write_file(good, raster_pages(2)));
    apptest::JobResult kept = server_->print("duplex", good, "image/pwg-raster", {}, why);
    ASSERT_EQ(kept.state, "completed") << why;
    std::vector<uint8_t> cut(kept.output.begin(), kept.output.begin() + kept.output.size() / 3);
    struct Junk {
        const char *name, *format;
        std::vector<uint8_t> bytes;
        const char *reason;  // nullptr: refused when sent
    };
    const std::string line = "one line of text\n";
    const char *oakt = "application/vnd.veldprint-oakt", *format_error = "document-format-error";
    const Junk junk[] = {
        {"a line of text as the printer's format", oakt, {line.begin(), line.end()}, format_error},
        // Typed as nothing the printers print: refused when sent.
        {"a line of text of no format", "", {line.begin(), line.end()}, nullptr},
        {"a stream cut in its first page", oakt, cut, format_error},
        {"a stream cut in its first page, of no format", "", cut, format_error},
    };
    for (const char *printer : {"simplex", "duplex"})
        for (const Junk &j : junk) {
            SCOPED_TRACE(std::string(printer) + ": " + j.name);
            std::string file = server_->dir() + "/junk";
            ASSERT_TRUE(fixture::write_file(file, j.bytes));
            int id = server_->submit(printer, file, j.format, {}, why, "junk");
            if (!j.reason) {
                EXPECT_LE(id, 0) << "a document of no format the printers print was taken";
                EXPECT_NE(why.find("client-error-document-format-not-supported"), std::string::npos) << why;
                ASSERT_TRUE(server_->running()) << "the server died:\n" << server_->log();
                continue;
            }
            ASSERT_GT(id, 0) << why;
            apptest::JobResult job = server_->wait_job(printer, id, "junk", 120);
            ASSERT_TRUE(server_->running()) << "the server died:\n" << server_->log();
            EXPECT_EQ(job.state, "aborted");
            std::string reasons = server_->job_attribute(printer, id, "job-state-reasons");
            EXPECT_NE(reasons.find(j.reason), std::string::npos) << reasons;
            EXPECT_TRUE(job.output.empty()) << job.output.size() << " bytes reached the printer";
            next_job_prints(printer);
        }
    EXPECT_NE(server_->log().find("The OAKT stream cannot be printed: "), std::string::npos);
}

// A raster client that sends one and a half of five pages and vanishes: the
// job is aborted as a document that ended, the whole first page went out.
TEST_F(AppTrouble, RasterClientVanishesInAPage)
{
    for (const char *printer : {"simplex", "duplex"}) {
        SCOPED_TRACE(printer);
        std::vector<uint8_t> doc = raster_pages(5);
        size_t page = (doc.size() - 4) / 5;  // each page: header and rows, after the 4-byte sync word
        {
            PartialUpload upload(*server_, printer, "vanishing");
            ASSERT_TRUE(upload.started());
            ASSERT_TRUE(upload.send(doc.data(), 4 + page + page / 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        int id = 0;
        ASSERT_TRUE(apptest::wait_for([&] { return (id = job_named(printer, "vanishing")) > 0; }, 30));
        apptest::JobResult job = server_->wait_job(printer, id, "vanishing", 120);
        EXPECT_EQ(job.state, "aborted");
        std::string reasons = server_->job_attribute(printer, id, "job-state-reasons");
        EXPECT_NE(reasons.find("document-format-error"), std::string::npos) << reasons;
        // The stream still ends on a whole document: the one-sided model has
        // sent the first bands of the broken page and ends it white, the
        // two-sided model never sends a page it has not finished.
        cupsenv::Printed printed = cupsenv::decode_stream(job.output);
        EXPECT_TRUE(printed.problems.empty());
        EXPECT_LE(printed.stream.docs.size(), std::string(printer) == "simplex" ? 2u : 1u);
        next_job_prints(printer);
    }
}

// A raster client that stops sending in the middle of a page keeps the
// printer until Cancel-Job, which ends the job within seconds, over TCP and
// through the local socket alike.
TEST_F(AppTrouble, StalledRasterClientIsCanceled)
{
    std::vector<uint8_t> doc = raster_pages(3);
    for (bool local_socket : {false, true}) {
        std::string name = local_socket ? "stalled-on-socket" : "stalled-on-tcp";
        SCOPED_TRACE(name);
        PartialUpload upload(*server_, "simplex", name, local_socket);
        ASSERT_TRUE(upload.started());
        ASSERT_TRUE(upload.send(doc.data(), doc.size() / 2));
        int id = 0;
        ASSERT_TRUE(apptest::wait_for([&] { return (id = job_named("simplex", name)) > 0; }, 30));
        ASSERT_TRUE(apptest::wait_for([&] { return server_->job_state("simplex", id) == "processing"; }, 30));
        EXPECT_TRUE(server_->cancel_job("simplex", id));
        auto asked = std::chrono::steady_clock::now();
        std::string state;
        apptest::wait_for([&] { return (state = server_->job_state("simplex", id)) == "canceled"; }, 60);
        EXPECT_EQ(state, "canceled");
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << "the cancel took too long";
        next_job_prints("simplex");
    }
}

// Clients that drop in the middle of a spooled document while the server
// saves its state: every job created is saved, and the more jobs a printer
// keeps (held ones here) the longer each saving holds the system.  Each
// dropped upload is aborted, the server answers afterwards, keeps every
// held job and prints the next job.
TEST_F(AppTrouble, UploadsDroppedWhileStateIsSaved)
{
    std::string why, pdf = server_->dir() + "/held.pdf";
    cupsenv::make_pdf("pages.ps", pdf);
    std::vector<uint8_t> doc = cupsenv::read_bytes(pdf);
    const char *printers[] = {"simplex", "duplex"};
    const int held_per_printer = 30, drops_per_printer = 40;
    for (const char *printer : printers)
        for (int i = 0; i < held_per_printer; i++)
            ASSERT_GT(
                server_->submit(printer, pdf, "application/pdf", {"keyword job-hold-until indefinite"}, why, "held"), 0)
                << why;
    auto drop = [&](const std::string &printer) {
        for (int i = 0; i < drops_per_printer; i++) {
            PartialUpload upload(*server_, printer, "dropped", false, "application/pdf", doc.size());
            if (!upload.started() || !upload.send(doc.data(), doc.size() / 2))
                return;
            upload.reset();
        }
    };
    std::thread other(drop, printers[1]);
    drop(printers[0]);
    other.join();
    for (const char *printer : printers) {
        SCOPED_TRACE(printer);
        // No deadline: a server that hangs never answers, one that lives
        // answers at once.
        std::vector<std::pair<int, std::string>> jobs;
        ASSERT_TRUE(apptest::wait_for([&] { return !(jobs = server_->jobs(printer)).empty(); }, 120))
            << "the server answers nothing:\n"
            << server_->log();
        int held = 0, dropped = 0;
        for (const auto &job : jobs) {
            held += job.second == "held";
            if (job.second == "dropped") {
                dropped++;
                EXPECT_EQ(server_->job_state(printer, job.first), "aborted");
            }
        }
        EXPECT_EQ(held, held_per_printer);
        EXPECT_GT(dropped, 0);
        next_job_prints(printer);
    }
}

// A raster client that pauses in a page for longer than the 10 seconds a
// connection waits otherwise, as one rendering a large page does: its job
// prints whole.
TEST_F(AppTrouble, SlowRasterClientPrints)
{
    std::vector<uint8_t> doc = raster_pages(3);
    PartialUpload upload(*server_, "duplex", "slow");
    ASSERT_TRUE(upload.started());
    size_t half = doc.size() / 2;
    ASSERT_TRUE(upload.send(doc.data(), half));
    upload.flush();
    std::this_thread::sleep_for(std::chrono::seconds(15));
    ASSERT_TRUE(upload.send(doc.data() + half, doc.size() - half));
    EXPECT_EQ(upload.finish(), IPP_STATUS_OK) << cupsLastErrorString();
    int id = 0;
    ASSERT_TRUE(apptest::wait_for([&] { return (id = job_named("duplex", "slow")) > 0; }, 30));
    apptest::JobResult job = server_->wait_job("duplex", id, "slow", 120);
    EXPECT_EQ(job.state, "completed") << server_->job_message("duplex", id);
    cupsenv::Printed printed = cupsenv::decode_stream(job.output);
    EXPECT_TRUE(printed.problems.empty());
    EXPECT_EQ(printed.stream.docs.size(), 3u);
}

// SIGTERM reaches a process on whichever of its threads the kernel picks:
// the server stops at once on its main thread and on an idle client's,
// where PAPPL's main loop went on waiting up to 30 s.
TEST_F(AppTrouble, StopsAtOnceWhicheverThreadTakesSIGTERM)
{
    for (bool main_thread : {true, false}) {
        SCOPED_TRACE(main_thread ? "on the main thread" : "on the client's thread");
        std::vector<pid_t> before = server_->threads();
        http_t *idle =
            httpConnect2("127.0.0.1", server_->port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
        ASSERT_NE(idle, nullptr) << cupsLastErrorString();
        // The thread the server made for the idle client.
        pid_t client = 0;
        ASSERT_TRUE(apptest::wait_for(
            [&] {
                for (pid_t t : server_->threads())
                    if (std::find(before.begin(), before.end(), t) == before.end())
                        client = t;
                return client > 0;
            },
            10))
            << "the server made no thread for the client";
        auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(server_->stop(50, main_thread ? server_->pid() : client)) << "SIGTERM did not end the server";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10))
            << "the server's main loop did not see the signal";
        httpClose(idle);
        ASSERT_TRUE(server_->restart()) << server_->trouble();
    }
}

// SIGTERM, as a service stop sends it, ends the server within seconds when
// a printer (not the default one) is paused with a held job and a pending
// one: neither can print; nor does a client that is connected and sends
// nothing (a browser's idle connection) hold the stop up.  Both jobs are
// there again after the next start, where the pending one prints.
TEST_F(AppTrouble, StopWithAHeldJobOnAPausedPrinter)
{
    proc::Result paused = server_->subcommand({"pause", "-d", "duplex"});
    ASSERT_EQ(paused.status, 0) << std::string(paused.out.begin(), paused.out.end()) << paused.err;
    std::string why, pdf = server_->dir() + "/waiting.pdf";
    cupsenv::make_pdf("pages.ps", pdf);
    int held = server_->submit("duplex", pdf, "application/pdf", {"keyword job-hold-until indefinite"}, why, "held");
    ASSERT_GT(held, 0) << why;
    int pending = server_->submit("duplex", pdf, "application/pdf", {}, why, "pending");
    ASSERT_GT(pending, 0) << why;
    EXPECT_EQ(server_->job_state("duplex", held), "pending-held");
    http_t *idle =
        httpConnect2("127.0.0.1", server_->port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    ASSERT_NE(idle, nullptr) << cupsLastErrorString();

    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(server_->stop(50)) << "SIGTERM did not end the server";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10))
        << "the server waited for jobs that cannot print, or for a client that sends nothing";
    httpClose(idle);
    ASSERT_TRUE(server_->restart()) << server_->trouble();
    std::vector<int> ids;
    for (const auto &job : server_->jobs("duplex"))
        ids.push_back(job.first);
    EXPECT_NE(std::find(ids.begin(), ids.end(), held), ids.end()) << "the held job is gone";
    EXPECT_NE(std::find(ids.begin(), ids.end(), pending), ids.end()) << "the pending job is gone";
    // The printer comes back unpaused: the pending job prints, the held one waits.
    apptest::JobResult printed = server_->wait_job("duplex", pending, "pending", 120);
    EXPECT_EQ(printed.state, "completed") << "the kept job did not print after the start";
    EXPECT_EQ(server_->job_state("duplex", held), "pending-held");
}

// An address at which nothing answers a connection, as a printer behind a
// firewall that drops them: a listener whose queue of one is full, so
// that the kernel drops every further connection's first packet.
class SilentAddress {
public:
    SilentAddress()
    {
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || filler_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &length) != 0 ||
            connect(filler_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return;
        port_ = ntohs(addr.sin_port);
    }
    ~SilentAddress()
    {
        for (int fd : {filler_, listener_})
            if (fd >= 0)
                close(fd);
    }
    SilentAddress(const SilentAddress &) = delete;
    SilentAddress &operator=(const SilentAddress &) = delete;
    // 0 when it could not be made.
    int port() const { return port_; }

private:
    int listener_ = -1, filler_ = -1, port_ = 0;
};

// SIGTERM ends the server within seconds while a job waits for a printer
// that answers no connection (the wait for one connection is 30 s), and
// the job is there again after the next start.
TEST_F(AppTrouble, StopWhileAPrinterAnswersNothing)
{
    SilentAddress silent;
    ASSERT_NE(silent.port(), 0) << strerror(errno);
    std::string why, pdf = server_->dir() + "/waiting.pdf";
    ASSERT_TRUE(server_->add_printer_on("silent", "oakt", "socket://127.0.0.1:" + std::to_string(silent.port()), why))
        << why;
    cupsenv::make_pdf("pages.ps", pdf);
    int id = server_->submit("silent", pdf, "application/pdf", {}, why, "waiting");
    ASSERT_GT(id, 0) << why;
    ASSERT_TRUE(apptest::wait_for([&] { return server_->job_state("silent", id) == "processing"; }, 60));
    // Into its wait for the printer to answer, which nothing shows.
    apptest::let_the_server_run(3);

    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(server_->stop(60)) << "SIGTERM did not end the server";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10))
        << "the server waited for a printer that answers nothing";
    ASSERT_TRUE(server_->restart()) << server_->trouble();
    std::string state = server_->job_state("silent", id);
    EXPECT_TRUE(state == "pending" || state == "processing") << "the waiting job is " << state;
}

// A printer deleted while it prints: the job ends, the server lives, and the
// printer's output file is closed.
TEST_F(AppTrouble, DeletePrinterWhilePrinting)
{
    std::string ps = server_->dir() + "/long.ps";
    std::string text = "%!PS\n/Helvetica findfont 40 scalefont setfont\n";
    for (int i = 0; i < 30; i++)
        text += "100 400 moveto (page " + std::to_string(i + 1) + ") show 72 72 400 600 rectfill showpage\n";
    cupsenv::write_text(ps, text);
    std::string why;
    int id = server_->submit("simplex", ps, "application/postscript", {"resolution printer-resolution 1200dpi"}, why,
                             "deleted");
    ASSERT_GT(id, 0) << why;
    std::string out = server_->output_dir("simplex") + "/deleted.oakt";
    ASSERT_TRUE(apptest::wait_for([&] { return cupsenv::read_bytes(out).size() > 0; }, 120));
    std::string kept = server_->dir() + "/spool/oakt-history/p1";
    ASSERT_TRUE(fs::exists(kept + "/job-" + std::to_string(id) + ".oakt"));
    // The first printer added has printer-id 1.
    std::string test = apptest::ipp_test(
        "Delete-Printer",
        "  ATTR integer printer-id 1\n  ATTR name requesting-user-name root\n  STATUS successful-ok\n", "system-uri");
    proc::Result r = server_->ipptool(server_->base_uri() + "/ipp/system", test);
    ASSERT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end());
    // Once the printer is gone, its file is no longer open in the server.
    EXPECT_TRUE(apptest::wait_for(
        [&] {
            std::string fds = "/proc/" + std::to_string(server_->pid()) + "/fd";
            for (int fd = 0; fd < 1024; fd++) {
                char target[4096];
                std::string link = fds + "/" + std::to_string(fd);
                ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
                if (n > 0 && std::string(target, static_cast<size_t>(n)) == out)
                    return false;
            }
            return true;
        },
        300))
        << "the deleted printer's file stays open";
    EXPECT_TRUE(server_->running()) << server_->log();
    cupsenv::Printed printed = cupsenv::decode_stream(cupsenv::read_bytes(out));
    EXPECT_TRUE(printed.problems.empty());
    // What the deleted printer was sent is not kept past it.
    EXPECT_TRUE(apptest::wait_for([&] { return !fs::exists(kept); }, 30));
    next_job_prints("duplex");
}

// A printer that is off when its job starts: the job waits, the printer says
// why (printer-state-reasons "offline", the job's message, the web page),
// and a job on another printer prints meanwhile.  Then, a row each: the
// printer is switched on 10 s after the job started; the job is canceled;
// the server is stopped and started again, the job is still there and
// prints once the printer is on, a PDF and a stream in the printer's own
// format alike.  A job that prints gets the whole document, byte for byte
// what a file: printer gets.
TEST_F(AppTrouble, PrinterThatIsOff)
{
    enum class Then { SwitchOn, Cancel, Restart };
    struct Case {
        const char *printer;
        Then then;
        bool own_stream;  // the document is the reference's stream, sent as it is
    };
    const std::vector<Case> cases = {
        {"switched-on", Then::SwitchOn, false},
        {"canceled", Then::Cancel, false},
        {"restarted", Then::Restart, false},
        {"restarted-own-stream", Then::Restart, true},
    };
    std::string why, pdf = server_->dir() + "/pages.pdf", stream = server_->dir() + "/pages.oakt";
    cupsenv::make_pdf("pages.ps", pdf);
    apptest::JobResult reference = server_->print("simplex", pdf, "application/pdf", {}, why);
    ASSERT_EQ(reference.state, "completed") << why;
    ASSERT_TRUE(fixture::write_file(stream, reference.output));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.printer);
        int port = apptest::free_port();
        std::string uri = "socket://127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(server_->add_printer_on(c.printer, "oakt", uri, why)) << why;
        auto started = std::chrono::steady_clock::now();
        int id = c.own_stream ? server_->submit(c.printer, stream, "application/vnd.veldprint-oakt", {}, why, c.printer)
                              : server_->submit(c.printer, pdf, "application/pdf", {}, why, c.printer);
        ASSERT_GT(id, 0) << why;

        std::string message;
        ASSERT_TRUE(apptest::wait_for(
            [&] { return (message = server_->job_message(c.printer, id)).find("Waiting for the printer") == 0; }, 60))
            << "the job does not say it waits: " << message << " (" << server_->job_state(c.printer, id) << ")";
        EXPECT_NE(message.find("cannot be reached: Connection refused"), std::string::npos) << message;
        EXPECT_EQ(server_->job_state(c.printer, id), "processing");
        std::string printer_state = text_of(server_->ipptool(
            server_->printer_uri(c.printer),
            apptest::ipp_test("Get-Printer-Attributes",
                              "  ATTR keyword requested-attributes printer-state-reasons,printer-state-message\n"
                              "  STATUS successful-ok\n  DISPLAY printer-state-reasons\n"
                              "  DISPLAY printer-state-message\n")));
        EXPECT_NE(printer_state.find("offline"), std::string::npos) << printer_state;
        EXPECT_NE(printer_state.find("Waiting for the printer"), std::string::npos) << printer_state;
        int status = 0;
        std::string page = server_->web("/" + std::string(c.printer) + "/", status);
        EXPECT_NE(page.find("ffline"), std::string::npos) << "the web page does not say the printer is offline";
        EXPECT_NE(page.find("cannot be reached"), std::string::npos) << "the web page does not say why";
        next_job_prints("duplex");

        if (c.then == Then::Cancel) {
            ASSERT_TRUE(server_->cancel_job(c.printer, id));
            std::string state;
            EXPECT_TRUE(
                apptest::wait_for([&] { return (state = server_->job_state(c.printer, id)) == "canceled"; }, 30))
                << state;
            continue;
        }
        if (c.then == Then::Restart) {
            auto asked = std::chrono::steady_clock::now();
            EXPECT_TRUE(server_->stop(50)) << "SIGTERM did not end the server";
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10))
                << "the server waited for a job whose printer is off";
            ASSERT_TRUE(server_->restart()) << server_->trouble();
            std::string state = server_->job_state(c.printer, id);
            EXPECT_TRUE(state == "pending" || state == "processing") << "the waiting job is " << state;
        } else {
            std::this_thread::sleep_until(started + std::chrono::seconds(10));
        }
        apptest::PrinterListener printer(apptest::PrinterListener::Behaviour::Capture, "127.0.0.1", port);
        ASSERT_EQ(printer.port(), port) << "port " << port << " was taken meanwhile";
        std::string state;
        EXPECT_TRUE(apptest::wait_for([&] { return (state = server_->job_state(c.printer, id)) == "completed"; }, 120))
            << state << ": " << server_->job_message(c.printer, id);
        ASSERT_TRUE(apptest::wait_for([&] { return printer.connections() == 1 && printer.ended(0); }, 30));
        EXPECT_EQ(apptest::without_time(printer.received(0)), apptest::without_time(reference.output))
            << "the printer did not get the whole document";
        printer_state = text_of(server_->ipptool(
            server_->printer_uri(c.printer),
            apptest::ipp_test("Get-Printer-Attributes", "  ATTR keyword requested-attributes printer-state-reasons\n"
                                                        "  STATUS successful-ok\n  DISPLAY printer-state-reasons\n")));
        EXPECT_EQ(printer_state.find("offline"), std::string::npos) << printer_state;
    }
}

// One Create-Printer-Subscriptions asking for two subscriptions (two
// subscription groups, as RFC 3995 allows): each gets its id, and the
// server answers on.  A separator between the groups once sent the server
// round a loop that added separators to its answer until memory ran out.
TEST_F(AppTrouble, TwoSubscriptionsInOneRequest)
{
    http_t *http =
        httpConnect2("127.0.0.1", server_->port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    ASSERT_NE(http, nullptr) << cupsLastErrorString();
    httpSetTimeout(http, 20.0, nullptr, nullptr);
    std::string uri = server_->printer_uri("simplex");
    ipp_t *request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    const char *const events[2][2] = {{"printer-state-changed", "printer-config-changed"},
                                      {"job-completed", "job-created"}};
    for (int i = 0; i < 2; i++) {
        if (i > 0)
            ippAddSeparator(request);
        ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
        ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", 2, nullptr, events[i]);
    }
    ipp_t *response = cupsDoRequest(http, request, "/ipp/print/simplex");
    ASSERT_NE(response, nullptr) << "the server did not answer: " << cupsLastErrorString();
    EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_OK) << ippErrorString(ippGetStatusCode(response));
    std::vector<int> ids;
    for (ipp_attribute_t *a = ippFirstAttribute(response); a; a = ippNextAttribute(response))
        if (ippGetName(a) && std::string(ippGetName(a)) == "notify-subscription-id")
            ids.push_back(ippGetInteger(a, 0));
    ippDelete(response);
    httpClose(http);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    next_job_prints("simplex");
}

// IPP's binary encoding written by hand, for requests libcups will not
// write: value tags it does not know, members where they do not belong.
class IppBytes {
public:
    explicit IppBytes(uint16_t operation)
    {
        bytes_ = std::string("\x02\x00", 2);
        number(operation, 2);
        number(1, 4);
    }
    IppBytes &group(uint8_t tag) { return raw(tag); }
    IppBytes &attribute(uint8_t tag, const std::string &name, const std::string &value)
    {
        raw(tag);
        number(name.size(), 2);
        bytes_ += name;
        number(value.size(), 2);
        bytes_ += value;
        return *this;
    }
    IppBytes &integer(const std::string &name, uint32_t value)
    {
        std::string v;
        for (int shift = 24; shift >= 0; shift -= 8)
            v += static_cast<char>(value >> shift & 0xff);
        return attribute(0x21, name, v);
    }
    // A member of the collection open: its name, then its value.
    IppBytes &member(const std::string &name) { return attribute(0x4a, "", name); }
    std::string end() { return bytes_ + '\x03'; }

private:
    IppBytes &raw(uint8_t byte)
    {
        bytes_ += static_cast<char>(byte);
        return *this;
    }
    void number(size_t value, int bytes)
    {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            bytes_ += static_cast<char>(value >> shift & 0xff);
    }
    std::string bytes_;
};

// A Print-Job whose media-col has a media-size of a value tag no IPP
// defines, and the size's dimensions beside it (as fuzz_server_ipp sent
// it): PAPPL's check of the job lets it pass, and the job's options found
// a size libcups cannot name and read it: the server crashed.  The job
// prints on the printer's default paper, or is refused, and the server
// answers on.
TEST_F(AppTrouble, MediaSizeNoneCanName)
{
    std::string uri = server_->printer_uri("simplex");
    std::vector<uint8_t> raster = raster_pages(1);
    std::string request = IppBytes(IPP_OP_PRINT_JOB)
                              .group(0x01)
                              .attribute(0x47, "attributes-charset", "utf-8")
                              .attribute(0x48, "attributes-natural-language", "en")
                              .attribute(0x45, "printer-uri", uri)
                              .attribute(0x42, "requesting-user-name", "tester")
                              .attribute(0x49, "document-format", "image/pwg-raster")
                              .group(0x02)
                              .attribute(0x34, "media-col", "")
                              .member("media-source")
                              .attribute(0x44, "", "manual")
                              .member("media-size")
                              .attribute(0x38, "", "")
                              .member("x-dimension")
                              .integer("", 21590)
                              .member("y-dimension")
                              .integer("", 27940)
                              .attribute(0x37, "", "")
                              .end() +
                          std::string(raster.begin(), raster.end());
    std::string file = server_->dir() + "/request.ipp";
    ASSERT_TRUE(fixture::write_file(file, std::vector<uint8_t>(request.begin(), request.end())));
    proc::Result r =
        cupsenv::run_tool("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Content-Type: application/ipp",
                                   "--data-binary", "@" + file, server_->web_url("/ipp/print/simplex")});
    ASSERT_TRUE(server_->running()) << "the server died:\n" << server_->log();
    EXPECT_EQ(text_of(r), "200") << r.err;
    next_job_prints("simplex");
}

// A Send-Document without data for a job that has its document, as a
// client that ends a job's documents with an empty last one sends it late:
// for a job that has ended, and for one whose raster is still streaming in.
// The job keeps its state and its attributes, and the streaming one prints
// whole.  PAPPL once called such a job aborted and added the request's job
// attributes to it, without the job's lock, while other threads read them.
TEST_F(AppTrouble, EmptySendDocumentForAJobThatHasItsDocument)
{
    const std::vector<uint8_t> doc = raster_pages(2);
    const std::string sent = server_->dir() + "/two.pwg";
    ASSERT_TRUE(fixture::write_file(sent, doc));
    auto late_send_document = [&](int id) {
        std::string late = apptest::ipp_test("Send-Document", "  ATTR integer job-id " + std::to_string(id) +
                                                                  "\n  ATTR name requesting-user-name tester\n"
                                                                  "  ATTR boolean last-document true\n"
                                                                  "  GROUP job-attributes-tag\n"
                                                                  "  ATTR text x-late-note late\n"
                                                                  "  STATUS successful-ok\n");
        proc::Result r = server_->ipptool(server_->printer_uri("simplex"), late);
        EXPECT_EQ(r.status, 0) << text_of(r) << r.err;
    };
    {
        SCOPED_TRACE("ended");
        std::string why;
        apptest::JobResult job = server_->print("simplex", sent, "image/pwg-raster", {}, why);
        ASSERT_EQ(job.state, "completed") << why;
        late_send_document(job.id);
        EXPECT_EQ(server_->job_state("simplex", job.id), "completed");
        EXPECT_EQ(server_->job_attribute("simplex", job.id, "x-late-note"), "");
    }
    {
        SCOPED_TRACE("streaming");
        PartialUpload upload(*server_, "simplex", "streaming");
        ASSERT_TRUE(upload.started());
        ASSERT_TRUE(upload.send(doc.data(), doc.size() / 2));
        upload.flush();
        int id = 0;
        ASSERT_TRUE(apptest::wait_for([&] { return (id = job_named("simplex", "streaming")) > 0; }, 30));
        ASSERT_TRUE(apptest::wait_for([&] { return server_->job_state("simplex", id) == "processing"; }, 30));
        late_send_document(id);
        EXPECT_EQ(server_->job_state("simplex", id), "processing");
        ASSERT_TRUE(upload.send(doc.data() + doc.size() / 2, doc.size() - doc.size() / 2));
        EXPECT_EQ(upload.finish(), IPP_STATUS_OK);
        apptest::JobResult job = server_->wait_job("simplex", id, "streaming", 120);
        EXPECT_EQ(job.state, "completed");
        EXPECT_EQ(server_->job_attribute("simplex", id, "x-late-note"), "");
        cupsenv::Printed printed = cupsenv::decode_stream(job.output);
        EXPECT_TRUE(printed.problems.empty());
        EXPECT_EQ(printed.stream.docs.size(), 2u) << "a document for each page";
    }
    next_job_prints("simplex");
}

}  // namespace
