// The printer application as a print server is used: the request patterns
// clients send back to back, on both models, on file: devices and on
// socket:// devices to a capture listener, while two busy loops keep the
// cores loaded.  One job at a time per printer: the server stays up, every
// output holds whole documents of whole jobs, the documents add up to what
// the jobs give, and every job ends as it should.  Status requests from many
// clients at once: every answer whole.  Jobs beyond the history's hundred
// leave it, as weeks of printing need.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "app_server.h"
#include "printer_listener.h"
#include "raster_fixture.h"

namespace {

using apptest::AppServer;

// Keeps a core busy while it lives.
class BusyLoop {
public:
    BusyLoop()
        : thread_([this] {
              volatile unsigned long n = 0;
              while (!stop_)
                  n = n + 1;
          })
    {
    }
    ~BusyLoop()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The request patterns clients send back to back.
enum class Pattern { PrintThenCancel, CreateAndSend, PrintTwoCopies, PrintRaster };

struct PatternRow {
    Pattern pattern;
    const char *name;
    int documents_per_page;  // whole documents a completed job gives per page of its file
};

const PatternRow patterns[] = {
    {Pattern::PrintThenCancel, "print-then-cancel", 1},
    {Pattern::CreateAndSend, "create-and-send", 1},
    {Pattern::PrintTwoCopies, "print-two-copies", 2},  // collated: two renderings
    {Pattern::PrintRaster, "print-raster", 1},
};

struct PrinterRow {
    const char *name, *driver;
    bool socket;
};

const PrinterRow printers[] = {
    {"simplex-file", "oakt", false},
    {"duplex-file", "oakt_duplex", false},
    {"simplex-socket", "oakt", true},
    {"duplex-socket", "oakt_duplex", true},
};

const int rounds = 3;
const int pages_per_document = 2;

// A request of the user "tester".
std::string request(const char *operation, const std::string &lines)
{
    return apptest::ipp_test(operation, "  ATTR name requesting-user-name tester\n" + lines);
}

// The job ids ipptool shows.
std::vector<int> job_ids(const proc::Result &r)
{
    std::string text(r.out.begin(), r.out.end());
    std::vector<int> ids;
    static const std::regex id(R"(job-id \(integer\) = (\d+))");
    for (std::sregex_iterator it(text.begin(), text.end(), id), end; it != end; ++it)
        ids.push_back(std::stoi((*it)[1]));
    return ids;
}

struct Sent {
    std::string printer;
    Pattern pattern;
    int id = 0;
    std::string state;
};

class AppStress : public ::testing::Test {
protected:
    void SetUp() override
    {
        apptest::start_server(server_, {});
        for (const PrinterRow &p : printers) {
            std::string why;
            if (!p.socket) {
                ASSERT_TRUE(server_->add_printer(p.name, p.driver, why)) << why;
                continue;
            }
            auto &listener = listeners_[p.name];
            listener = std::make_unique<apptest::PrinterListener>(apptest::PrinterListener::Behaviour::Capture);
            ASSERT_TRUE(server_->add_printer_on(p.name, p.driver, listener->uri(), why)) << why;
        }
        pdf_ = server_->dir() + "/two-pages.pdf";
        cupsenv::write_text(server_->dir() + "/two-pages.ps",
                            "%!PS\n/Helvetica findfont 60 scalefont setfont\n"
                            "100 500 moveto (one) show 72 72 moveto 300 300 rlineto stroke showpage\n"
                            "100 500 moveto (two) show 72 72 400 600 rectstroke showpage\n");
        proc::Result r =
            cupsenv::run_tool("gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4",
                                     "-sOutputFile=" + pdf_, server_->dir() + "/two-pages.ps"});
        ASSERT_EQ(r.status, 0) << r.err;
        raster_ = server_->dir() + "/two-pages.pwg";
        std::vector<fixture::Page> pages;
        for (unsigned i = 0; i < pages_per_document; i++)
            pages.push_back(fixture::make_page(2480, 3507, fixture::Pattern::Marks, 300, 300, i + 1));
        ASSERT_TRUE(fixture::write_file(raster_, fixture::raster_bytes(pages, CUPS_RASTER_WRITE_PWG)));
    }

    // Sends one pattern to one printer; the jobs it made.
    std::vector<Sent> send(const PrinterRow &printer, const PatternRow &row, int round)
    {
        // Named, so that each job has a file of its own on a file: printer.
        std::string name = "  ATTR name job-name \"" + std::string(printer.name) + "-" + row.name + "-" +
                           std::to_string(round) + "\"\n";
        std::string job = name + "  ATTR mimeMediaType document-format application/pdf\n"
                                 "  GROUP job-attributes-tag\n  ATTR resolution printer-resolution 300dpi\n";
        std::string test;
        switch (row.pattern) {
        case Pattern::PrintThenCancel:
            test = request("Print-Job", job + "  FILE $filename\n  STATUS successful-ok\n  EXPECT job-id\n"
                                              "  DISPLAY job-id\n") +
                   request("Cancel-Job", "  ATTR integer job-id $job-id\n  STATUS successful-ok\n"
                                         "  STATUS client-error-not-possible\n");
            break;
        case Pattern::CreateAndSend:
            test = request("Create-Job", name + "  GROUP job-attributes-tag\n"
                                                "  ATTR resolution printer-resolution 300dpi\n"
                                                "  STATUS successful-ok\n  EXPECT job-id\n  DISPLAY job-id\n") +
                   request("Send-Document",
                           "  ATTR integer job-id $job-id\n  ATTR mimeMediaType document-format application/pdf\n"
                           "  ATTR boolean last-document true\n  FILE $filename\n  STATUS successful-ok\n");
            break;
        case Pattern::PrintTwoCopies:
            test =
                request("Print-Job",
                        job + "  ATTR integer copies 2\n  FILE $filename\n  STATUS successful-ok\n  DISPLAY job-id\n");
            break;
        case Pattern::PrintRaster:
            test = request("Print-Job", name + "  ATTR mimeMediaType document-format image/pwg-raster\n"
                                               "  FILE $filename\n  STATUS successful-ok\n  DISPLAY job-id\n");
            break;
        }
        std::string file = row.pattern == Pattern::PrintRaster ? raster_ : pdf_;
        proc::Result r = server_->ipptool(server_->printer_uri(printer.name), test, {"-f", file});
        std::vector<Sent> sent;
        for (int id : job_ids(r))
            sent.push_back(Sent{printer.name, row.pattern, id, ""});
        EXPECT_FALSE(sent.empty()) << printer.name << " " << row.name << ": " << std::string(r.out.begin(), r.out.end())
                                   << r.err;
        return sent;
    }

    std::unique_ptr<AppServer> server_;
    std::map<std::string, std::unique_ptr<apptest::PrinterListener>> listeners_;
    std::string pdf_, raster_;
};

TEST_F(AppStress, OneJobAtATimePerPrinter)
{
    std::vector<Sent> sent;
    std::mutex sent_lock;
    {
        BusyLoop load[2];
        for (int round = 0; round < rounds; round++) {
            std::vector<std::thread> clients;
            for (const PrinterRow &printer : printers)
                for (const PatternRow &row : patterns)
                    clients.emplace_back([&, printer, row] {
                        std::vector<Sent> s = send(printer, row, round);
                        std::lock_guard<std::mutex> lock(sent_lock);
                        sent.insert(sent.end(), s.begin(), s.end());
                    });
            for (std::thread &c : clients)
                c.join();
            ASSERT_TRUE(server_->running()) << server_->log();
        }
        // Every job ends, and the server answers while they do: five minutes
        // for all of them.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        for (Sent &s : sent) {
            auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
            apptest::wait_for(
                [&] {
                    std::string state = server_->job_state(s.printer, s.id);
                    if (state == "completed" || state == "canceled" || state == "aborted")
                        s.state = state;
                    return !s.state.empty() || !server_->running();
                },
                std::max(1, static_cast<int>(left.count())));
            ASSERT_TRUE(server_->running()) << server_->log();
            ASSERT_FALSE(s.state.empty()) << s.printer << " job " << s.id << " never ended";
        }
    }

    std::map<std::string, size_t> least, most;  // documents each printer must and may have
    for (const Sent &s : sent) {
        SCOPED_TRACE(s.printer + " job " + std::to_string(s.id));
        const PatternRow &row = patterns[static_cast<int>(s.pattern)];
        size_t whole = static_cast<size_t>(row.documents_per_page * pages_per_document);
        if (s.pattern == Pattern::PrintThenCancel) {
            EXPECT_TRUE(s.state == "canceled" || s.state == "completed") << s.state;
            if (s.state == "completed")
                least[s.printer] += whole;
            most[s.printer] += s.state == "completed" ? whole : whole - 1;
        } else {
            EXPECT_EQ(s.state, "completed");
            least[s.printer] += whole;
            most[s.printer] += whole;
        }
    }

    for (const PrinterRow &printer : printers) {
        SCOPED_TRACE(printer.name);
        std::vector<std::vector<uint8_t>> outputs;
        if (printer.socket) {
            const apptest::PrinterListener &listener = *listeners_[printer.name];
            auto all_ended = [&] {
                for (int n = 0; n < listener.connections(); n++)
                    if (!listener.ended(n))
                        return false;
                return true;
            };
            EXPECT_TRUE(apptest::wait_for(all_ended, 60)) << "the printer's connection is still open";
            for (int n = 0; n < listener.connections(); n++)
                outputs.push_back(listener.received(n));
        } else {
            outputs = server_->settled_outputs(printer.name);
        }
        size_t documents = 0;
        for (const std::vector<uint8_t> &bytes : outputs) {
            if (bytes.empty())  // a job canceled before its first page
                continue;
            cupsenv::Printed printed = cupsenv::decode_stream(bytes);
            EXPECT_TRUE(printed.problems.empty()) << printed.problems.front();
            documents += printed.stream.docs.size();
        }
        EXPECT_GE(documents, least[printer.name]);
        EXPECT_LE(documents, most[printer.name]);
    }
}

// What a status request asks for, and the collection its answer must carry
// whole: the printer's media database (the driver's, shared by every
// answer), or the media a held job asked for (the job's, shared likewise).
struct StatusRow {
    const char *name;
    ipp_op_t operation;
    std::vector<const char *> requested;
    const char *collection;
};

const StatusRow status_rows[] = {
    {"media database", IPP_OP_GET_PRINTER_ATTRIBUTES, {"media-col-database"}, "media-col-database"},
    {"everything", IPP_OP_GET_PRINTER_ATTRIBUTES, {"all", "media-col-database"}, "media-col-database"},
    {"held job's media", IPP_OP_GET_JOB_ATTRIBUTES, {"all"}, "media-col"},
};

// One client's connection to the server.
struct Connection {
    explicit Connection(const AppServer &server)
        : http(httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr))
    {
    }
    ~Connection()
    {
        if (http)
            httpClose(http);
    }
    http_t *http;
};

// A request of the user "tester" to a printer, or to one of its jobs.
ipp_t *status_request(const StatusRow &row, const std::string &uri, int job_id)
{
    ipp_t *request = ippNewRequest(row.operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    if (job_id)
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(row.requested.size()), nullptr, row.requested.data());
    return request;
}

// The sizes the answer's collection names, in order ("" when the answer
// failed or lacks it): each value's media-size, as x by y.
std::string collection_sizes(ipp_t *response, const char *name)
{
    if (!response || ippGetStatusCode(response) != IPP_STATUS_OK)
        return "";
    ipp_attribute_t *attr = ippFindAttribute(response, name, IPP_TAG_BEGIN_COLLECTION);
    std::string sizes;
    for (int i = 0; attr && i < ippGetCount(attr); i++) {
        ipp_t *size =
            ippGetCollection(ippFindAttribute(ippGetCollection(attr, i), "media-size", IPP_TAG_BEGIN_COLLECTION), 0);
        sizes += std::to_string(ippGetInteger(ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER), 0)) + "x" +
                 std::to_string(ippGetInteger(ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER), 0)) + " ";
    }
    return sizes;
}

// A job held until released, asking for A5 paper by a media-col.
int held_job(const AppServer &server, const std::string &printer)
{
    Connection c(server);
    ipp_t *request = ippNewRequest(IPP_OP_CREATE_JOB);
    std::string uri = server.printer_uri(printer);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
    ipp_t *size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 14800);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 21000);
    ipp_t *media = ippNew();
    ippAddCollection(media, IPP_TAG_ZERO, "media-size", size);
    ippAddCollection(request, IPP_TAG_JOB, "media-col", media);
    ippDelete(size);
    ippDelete(media);
    ipp_t *response = cupsDoRequest(c.http, request, ("/ipp/print/" + printer).c_str());
    int id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    return id;
}

// Many clients ask at once, each many times over, for the collections every
// answer copies from the printer or the job: each answer carries them whole,
// as one client alone gets them, and the server stays up.
TEST_F(AppStress, StatusFromManyClientsAtOnce)
{
    const int clients = 8, requests_per_client = 200;
    struct Target {
        const StatusRow *row;
        std::string printer, uri;
        int job_id;
        std::string sizes;  // what one client alone gets
    };
    std::vector<Target> targets;
    for (const PrinterRow &printer : printers)
        for (const StatusRow &row : status_rows) {
            int job_id = row.operation == IPP_OP_GET_JOB_ATTRIBUTES ? held_job(*server_, printer.name) : 0;
            ASSERT_TRUE(row.operation != IPP_OP_GET_JOB_ATTRIBUTES || job_id) << printer.name << ": no held job";
            targets.push_back(Target{&row, printer.name, server_->printer_uri(printer.name), job_id, ""});
        }
    for (Target &t : targets) {
        Connection c(*server_);
        ipp_t *response =
            cupsDoRequest(c.http, status_request(*t.row, t.uri, t.job_id), ("/ipp/print/" + t.printer).c_str());
        t.sizes = collection_sizes(response, t.row->collection);
        ippDelete(response);
        ASSERT_NE(t.sizes, "") << t.printer << ", " << t.row->name << ": " << cupsLastErrorString();
    }

    std::mutex failures_lock;
    std::vector<std::string> failures;
    {
        BusyLoop load[2];
        std::vector<std::thread> threads;
        for (int n = 0; n < clients; n++)
            threads.emplace_back([&, n] {
                Connection c(*server_);
                if (!c.http) {
                    std::lock_guard<std::mutex> lock(failures_lock);
                    failures.push_back("client " + std::to_string(n) + " cannot connect: " + cupsLastErrorString());
                    return;
                }
                for (int i = 0; i < requests_per_client; i++) {
                    const Target &t = targets[static_cast<size_t>(n + i) % targets.size()];
                    ipp_t *response = cupsDoRequest(c.http, status_request(*t.row, t.uri, t.job_id),
                                                    ("/ipp/print/" + t.printer).c_str());
                    std::string sizes = collection_sizes(response, t.row->collection);
                    ippDelete(response);
                    if (sizes != t.sizes) {
                        std::lock_guard<std::mutex> lock(failures_lock);
                        failures.push_back(t.printer + ", " + t.row->name + ", client " + std::to_string(n) +
                                           " request " + std::to_string(i) + ": " +
                                           (sizes.empty() ? cupsLastErrorString() : sizes));
                        return;
                    }
                }
            });
        for (std::thread &t : threads)
            t.join();
    }
    EXPECT_TRUE(server_->running()) << server_->log();
    EXPECT_TRUE(failures.empty()) << failures.size() << " clients got a wrong answer; the first: "
                                  << (failures.empty() ? "" : failures.front());
}

// A printer keeps its newest hundred completed jobs: older ones leave the
// history a minute after they ended, from the answers and the saved state,
// so a week of printing does not grow the server.  A job a subscription
// still watches leaves the history too, but is kept for its subscription,
// which still answers.
TEST_F(AppStress, HistoryKeepsTheNewestHundredJobs)
{
    const int kept = 100, printed = kept + 2;
    AppServer &server = *server_;
    std::string why;
    std::string page = server.dir() + "/page.pwg";
    ASSERT_TRUE(fixture::write_file(
        page, fixture::raster_bytes({fixture::make_page(600, 800, fixture::Pattern::Marks, 100, 100, 1)},
                                    CUPS_RASTER_WRITE_PWG)));

    apptest::JobResult first = server.print("simplex-file", page, "image/pwg-raster", {}, why);
    ASSERT_EQ(first.state, "completed") << why;
    auto text = [](const proc::Result &r) { return std::string(r.out.begin(), r.out.end()); };
    std::string watch = text(server.ipptool(
        server.printer_uri("simplex-file"),
        apptest::ipp_test("Create-Job-Subscriptions", "  ATTR integer notify-job-id " + std::to_string(first.id) +
                                                          "\n  GROUP subscription-attributes-tag\n"
                                                          "  ATTR keyword notify-pull-method ippget\n"
                                                          "  ATTR keyword notify-events job-completed\n"
                                                          "  STATUS successful-ok\n")));
    ASSERT_NE(watch.find("PASS"), std::string::npos) << watch;
    for (int n = 1; n < printed; n++)
        ASSERT_GT(server.submit("simplex-file", page, "image/pwg-raster", {}, why), 0) << why;

    // Within a minute of the last job's end, and a minute more for jobs
    // that ended less than a minute before the first clean.
    auto listed = server.jobs("simplex-file");
    for (int waited = 0; waited < 240 && (listed.size() != size_t(kept) || !server.printer_idle("simplex-file"));
         waited += 2) {
        apptest::let_the_server_run(2);
        listed = server.jobs("simplex-file");
    }
    ASSERT_EQ(listed.size(), size_t(kept)) << server.log_end();
    EXPECT_EQ(listed.front().first, printed - kept + 1) << "the oldest jobs leave first";
    EXPECT_EQ(listed.back().first, printed);
    EXPECT_EQ(server.job_state("simplex-file", first.id), "") << "job 1 is still found";

    std::string subscriptions =
        apptest::ipp_test("Get-Subscriptions", "  ATTR integer notify-job-id " + std::to_string(first.id) +
                                                   "\n  STATUS successful-ok\n"
                                                   "  EXPECT notify-subscription-id\n");
    std::string watched = text(server.ipptool(server.printer_uri("simplex-file"), subscriptions));
    EXPECT_NE(watched.find("PASS"), std::string::npos) << watched;

    // A minute after a job left the history it is freed, unless a
    // subscription still names it: job 1's subscription answers on.
    std::string second = "[Job " + std::to_string(first.id + 1) + "] Removing job from history.";
    for (int waited = 0; waited < 180 && server.log().find(second) == std::string::npos; waited += 2)
        apptest::let_the_server_run(2);
    EXPECT_NE(server.log().find(second), std::string::npos) << server.log_end();
    EXPECT_EQ(server.log().find("[Job " + std::to_string(first.id) + "] Removing job from history."),
              std::string::npos);
    watched = text(server.ipptool(server.printer_uri("simplex-file"), subscriptions));
    EXPECT_NE(watched.find("PASS"), std::string::npos) << watched;

    // The saved state lists the jobs of the history, no more.
    size_t saved = 0;
    for (const auto &entry : std::filesystem::directory_iterator(server.dir() + "/state"))
        if (entry.path().extension() == ".state") {
            std::string state = cupsenv::read_text(entry.path());
            for (size_t at = state.find("\nJob "); at != std::string::npos; at = state.find("\nJob ", at + 1))
                saved++;
        }
    EXPECT_EQ(saved, size_t(kept));
    EXPECT_TRUE(server.running()) << server.log();
}

}  // namespace
