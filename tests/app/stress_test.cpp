// The printer application as a print server is used: the request patterns
// clients send back to back, on both models, on file: devices and on
// socket:// devices to a capture listener, while two busy loops keep the
// cores loaded.  One job at a time per printer: the server stays up, every
// output holds whole documents of whole jobs, the documents add up to what
// the jobs give, and every job ends as it should.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

}  // namespace
