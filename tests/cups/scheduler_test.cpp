// A private CUPS scheduler with the project installed into a temporary root:
// the models are listed, queues are added with lpadmin, jobs are printed with
// lp to file: devices, and a job is cancelled while our filter reads rows.
// cupsd runs as root, as it does on a print server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cups_env.h"
#ifdef VELDPRINT_APP_TESTS
#include "app_server.h"
#include "private_network.h"
#endif

namespace {

namespace fs = std::filesystem;
using cupsenv::TempDir;
using Clock = std::chrono::steady_clock;

using cupsenv::free_port;
using cupsenv::wait_for;

class Scheduler : public ::testing::Test {
protected:
    // Installs the project into a temporary root, builds the scheduler's
    // folders around it and starts cupsd in the foreground.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the private cupsd runs as root";
        dir_ = std::make_unique<TempDir>("cupsd");
        std::string why;
        ASSERT_TRUE(cupsenv::install_into(*dir_ / "root", installed_, why)) << why;
        model_ = fs::path(installed_.ppd_dir).filename().string();

        // The gated filter: veldprintd behind raster-gate (see raster_gate.cpp).
        cupsenv::make_dir(*dir_ / "wrap");
        fs::copy_file(RASTER_GATE, *dir_ / "wrap/raster-gate");
        chmod((*dir_ / "wrap/raster-gate").c_str(), 0755);
        cupsenv::write_text(*dir_ / "wrap/veldprintd-gated",
                            "#!/bin/bash\n"
                            "# veldprintd given the header and 300 rows of page 1, then nothing more.\n"
                            "exec '" +
                                installed_.filter_dir + "/veldprintd' \"$@\" < <(exec '" + *dir_ / "wrap/raster-gate" +
                                "' 300)\n",
                            0755);
        cupsenv::make_server_bin(*dir_ / "serverbin", {{"veldprint", installed_.filter_dir + "/veldprint"},
                                                       {"veldprintd", installed_.filter_dir + "/veldprintd"},
                                                       {"veldprintd-gated", *dir_ / "wrap/veldprintd-gated"}});
        cupsenv::make_data_dir(*dir_ / "data", {{model_, installed_.ppd_dir}});
        for (const char *sub : {"conf", "spool/tmp", "log", "state", "cache", "out", "client"})
            cupsenv::make_dir(*dir_ / sub);
        cupsenv::make_pdf("pages.ps", *dir_ / "pages.pdf");
        // A port found free can be taken before cupsd binds it: try anew.
        std::string trouble;
        for (int attempt = 0; attempt < 3 && pid_ <= 0; attempt++)
            trouble = start_cupsd();
        ASSERT_GT(pid_, 0) << "cupsd did not start: " << trouble;
    }

    // Stops cupsd (SIGTERM, then SIGKILL after ten seconds) by its process id.
    void TearDown() override
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        if (!wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    // Writes the configuration for a fresh port and runs cupsd until it
    // answers; what it said when it did not.
    std::string start_cupsd()
    {
        port_ = free_port();
        const TempDir &d = *dir_;
        // The two files line by line, as cupsd reads them.
        // clang-format off
        cupsenv::write_text(d / "conf/cupsd.conf",
                            "Listen 127.0.0.1:" + std::to_string(port_) + "\n"
                            "LogLevel debug\n"
                            "MaxLogSize 0\n"
                            "ErrorPolicy abort-job\n"
                            "WebInterface No\n"
                            "Browsing No\n"
                            "BrowseLocalProtocols none\n"
                            "DefaultAuthType None\n"
                            "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                            "<Policy default>\n"
                            "  JobPrivateAccess all\n  JobPrivateValues none\n"
                            "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
                            "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                            "</Policy>\n");
        cupsenv::write_text(d / "conf/cups-files.conf",
                            "ServerRoot " + d / "conf" + "\n"
                            "ServerBin " + d / "serverbin" + "\n"
                            "DataDir " + d / "data" + "\n"
                            "RequestRoot " + d / "spool" + "\n"
                            "TempDir " + d / "spool/tmp" + "\n"
                            "StateDir " + d / "state" + "\n"
                            "CacheDir " + d / "cache" + "\n"
                            "AccessLog " + d / "log/access_log" + "\n"
                            "ErrorLog " + d / "log/error_log" + "\n"
                            "PageLog " + d / "log/page_log" + "\n"
                            "Printcap " + d / "printcap" + "\n"
                            "FileDevice Yes\n");
        // clang-format on
        std::string cupsd = cupsenv::find_tool("cupsd");
        if (cupsd.empty() || port_ <= 0)
            return "cupsd is not installed (scripts/deps installs it) or no free port";
        std::string conf = d / "conf/cupsd.conf", files = d / "conf/cups-files.conf", out = d / "log/cupsd.out";
        pid_ = fork();
        if (pid_ == 0) {
            // cupsd goes with the test, even when the test is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), (char *)nullptr);
            _exit(127);
        }
        if (pid_ < 0)
            return "fork failed";
        auto answers = [&] { return text(client("lpstat", {"-r"})).find("scheduler is running") != std::string::npos; };
        if (cupsenv::wait_until_serving(pid_, answers, 30))
            return "";
        if (pid_ > 0)
            TearDown();
        return cupsenv::read_text(out) + cupsenv::read_text(d / "log/error_log");
    }

    // Runs a CUPS client command against the private scheduler, untouched by
    // the machine's client.conf and lpoptions, in English.
    proc::Result client(const std::string &tool, const std::vector<std::string> &args)
    {
        return cupsenv::run_tool(tool, args,
                                 {{"CUPS_SERVER", "127.0.0.1:" + std::to_string(port_)},
                                  {"CUPS_SERVERROOT", *dir_ / "client"},
                                  {"HOME", *dir_ / "client"},
                                  {"LC_ALL", "C"}},
                                 60000);
    }

    static std::string text(const proc::Result &r) { return std::string(r.out.begin(), r.out.end()); }

    // Adds an enabled queue printing to a file of out/ with a model or a PPD.
    void add_queue(const std::string &name, const std::vector<std::string> &model_args)
    {
        std::vector<std::string> args = {"-p", name, "-E", "-v", "file://" + *dir_ / "out/" + name + ".oakt"};
        args.insert(args.end(), model_args.begin(), model_args.end());
        proc::Result r = client("lpadmin", args);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Prints the test document with lp; the job's id ("queue-N").
    std::string submit(const std::string &queue, const std::vector<std::string> &options,
                       const std::string &document = "")
    {
        std::vector<std::string> args = {"-d", queue};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(document.empty() ? std::string(*dir_ / "pages.pdf") : document);
        proc::Result r = client("lp", args);
        std::smatch m;
        std::string out = text(r);
        if (r.status != 0 || !std::regex_search(out, m, std::regex("request id is (\\S+)")))
            return "";
        return m[1];
    }

    // True once the job has left the list of jobs not yet done.
    bool job_done(const std::string &job)
    {
        proc::Result r = client("lpstat", {"-W", "not-completed", "-o"});
        return r.status == 0 && text(r).find(job + " ") == std::string::npos;
    }

    // The number after the job number in "[Job N]".
    static std::string number_of(const std::string &job) { return job.substr(job.rfind('-') + 1); }

    // The "total N" page count CUPS logged for the job, -1 before it is there.
    int logged_pages(const std::string &queue, const std::string &job)
    {
        std::smatch m;
        std::string log = cupsenv::read_text(*dir_ / "log/page_log");
        std::regex line(queue + " \\S+ " + number_of(job) + " \\[[^\\]]*\\] total (\\d+)");
        return std::regex_search(log, m, line) ? std::stoi(m[1]) : -1;
    }

    std::string error_log() { return cupsenv::read_text(*dir_ / "log/error_log"); }

    // How our filter's process ended in the job, as the scheduler logged it.
    std::string filter_exit(const std::string &job, const std::string &filter)
    {
        std::smatch m;
        std::string log = error_log();
        std::regex line("\\[Job " + number_of(job) + "\\] PID \\d+ \\(\\S+/" + filter + "\\) ([^\\n]*)");
        return std::regex_search(log, m, line) ? std::string(m[1]) : "";
    }

    // The queue's output decoded, and the marks (page numbers) of its pages.
    cupsenv::Printed printed(const std::string &queue, std::vector<int> &marks)
    {
        return decoded(cupsenv::read_bytes(*dir_ / "out/" + queue + ".oakt"), marks);
    }

    // A stream decoded, and the marks (page numbers) of its pages.
    static cupsenv::Printed decoded(const std::vector<uint8_t> &stream, std::vector<int> &marks)
    {
        cupsenv::Printed p = cupsenv::decode_stream(stream);
        marks.clear();
        for (size_t i = 0; i < p.pages.size(); i++)
            marks.push_back(cupsenv::count_marks(p.pages[i], p.stream.docs[i].resx, p.stream.docs[i].resy));
        return p;
    }

#ifdef VELDPRINT_APP_TESTS
    // A driverless queue on a printer of the printer application: lpadmin
    // builds it from the printer's IPP attributes.  A failure shows the end
    // of the application's log too, since the queue waits for its answers.
    void add_everywhere_queue(const std::string &queue, const std::string &uri, const apptest::AppServer &app)
    {
        proc::Result r = client("lpadmin", {"-p", queue, "-E", "-v", uri, "-m", "everywhere"});
        ASSERT_EQ(r.status, 0) << text(r) << r.err << error_log();
        // cupsd 2.4 asks the printer for its attributes and writes the queue's
        // PPD on a thread of its own, which changes the queue without taking
        // the scheduler's locks.  A request handled meanwhile races it, so
        // nothing more is sent until the queue is ready.
        std::string ready = "Printer \"" + queue + "\" is now available.";
        ASSERT_TRUE(wait_for([&] { return error_log().find(ready) != std::string::npos; }, 60))
            << error_log() << "\nThe printer application's log ends:\n"
            << app.log_end(80);
    }

    // Waits for a job through such a queue to end, and for the application
    // to print it; its stream decoded, and the marks of its pages.
    cupsenv::Printed printed_by_app(const apptest::AppServer &app, const std::string &printer, const std::string &job,
                                    std::vector<int> &marks)
    {
        marks.clear();
        std::vector<uint8_t> stream;
        EXPECT_TRUE(wait_for([&] { return job_done(job); }, 300)) << error_log();
        // The application may print on after CUPS' backend has handed the job over.
        EXPECT_TRUE(wait_for([&] { return app.printer_idle(printer); }, 300)) << app.log();
        EXPECT_TRUE(app.settled_output(printer, stream)) << app.log();
        return decoded(stream, marks);
    }
#endif

    std::unique_ptr<TempDir> dir_;
    cupsenv::Installed installed_;
    std::string model_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// lpinfo -m lists both installed models, named as lpadmin -m takes them.
TEST_F(Scheduler, ListsBothInstalledModels)
{
    proc::Result r = client("lpinfo", {"-m"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(text(r).find(model_ + "/veldsimp.ppd Veldran OAKT Printer, 1.0\n"), std::string::npos) << text(r);
    EXPECT_NE(text(r).find(model_ + "/velddupl.ppd Veldran OAKT Duplex Printer, 1.0\n"), std::string::npos) << text(r);
}

// Three pages two-sided on the duplex model: pages 2, 1, a blank, 3, every
// document marked two-sided long edge; page_log counts the three pages.
TEST_F(Scheduler, DuplexJobComesOutInPairsEvenPageFirst)
{
    add_queue("duplex", {"-m", model_ + "/velddupl.ppd"});
    std::string job = submit("duplex", {"-o", "sides=two-sided-long-edge"});
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(wait_for([&] { return job_done(job) && logged_pages("duplex", job) >= 0; }, 120)) << error_log();

    std::vector<int> marks;
    cupsenv::Printed p = printed("duplex", marks);
    EXPECT_TRUE(p.problems.empty()) << p.problems.front();
    EXPECT_EQ(marks, (std::vector<int>{2, 1, 0, 3}));
    for (const oakt::Document &doc : p.stream.docs) {
        EXPECT_EQ(doc.duplex, 1u);
        EXPECT_EQ(doc.short_edge, 0u);
        EXPECT_EQ(doc.copies_duplex, 0u);
        EXPECT_EQ(doc.paper, 9u);
    }
    EXPECT_EQ(logged_pages("duplex", job), 3);
    EXPECT_EQ(filter_exit(job, "veldprintd"), "exited with no errors.");
}

// Copies are the printer's: lp -n 2 gives one document per page asking for
// two copies.  Collated copies cannot be made that way, so pdftopdf repeats
// the document and each page asks for one.  page_log counts six either way.
TEST_F(Scheduler, CopiesAreMadeByThePrinterUnlessCollated)
{
    add_queue("simplex", {"-m", model_ + "/veldsimp.ppd"});
    struct {
        std::vector<std::string> options;
        std::vector<int> marks;
        uint32_t copies;
    } const cases[] = {
        {{"-n", "2"}, {1, 2, 3}, 2},
        {{"-n", "2", "-o", "collate=true"}, {1, 2, 3, 1, 2, 3}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.size() > 2 ? "collated" : "uncollated");
        std::string job = submit("simplex", c.options);
        ASSERT_FALSE(job.empty());
        ASSERT_TRUE(wait_for([&] { return job_done(job) && logged_pages("simplex", job) >= 0; }, 120)) << error_log();
        std::vector<int> marks;
        cupsenv::Printed p = printed("simplex", marks);
        EXPECT_TRUE(p.problems.empty()) << p.problems.front();
        EXPECT_EQ(marks, c.marks);
        for (const oakt::Document &doc : p.stream.docs) {
            EXPECT_EQ(doc.copies, c.copies);
            EXPECT_EQ(doc.duplex, 0u);
        }
        EXPECT_EQ(logged_pages("simplex", job), 6);
    }
}

// cancel while veldprintd is inside page 1's rows: the filter finishes the
// page with white rows, completes a two-sided pair with its blank page, and
// exits without error; what reached the file ends on a document boundary.
TEST_F(Scheduler, CancelWhileReadingRowsEndsOnADocumentBoundary)
{
    // The installed duplex model with veldprintd behind the raster gate.
    std::string ppd = cupsenv::read_text(installed_.ppd_dir + "/velddupl.ppd");
    const std::string line = "application/vnd.veldprint-oakt 0 veldprintd\"";
    size_t at = ppd.find(line);
    ASSERT_NE(at, std::string::npos);
    ppd.replace(at, line.size(), "application/vnd.veldprint-oakt 0 veldprintd-gated\"");
    cupsenv::write_text(*dir_ / "gated.ppd", ppd);
    add_queue("gated", {"-P", *dir_ / "gated.ppd"});

    struct {
        const char *sides;
        size_t documents;
    } const cases[] = {{"one-sided", 1}, {"two-sided-long-edge", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sides);
        std::string job = submit("gated", {"-o", std::string("sides=") + c.sides});
        ASSERT_FALSE(job.empty());
        std::regex reading("\\[Job " + number_of(job) + "\\] Printing page 1, [1-9][0-9]*% complete\\.");
        ASSERT_TRUE(wait_for([&] { return std::regex_search(error_log(), reading); }, 120))
            << "veldprintd never got into the rows of page 1\n"
            << error_log();
        proc::Result r = client("cancel", {job});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(wait_for([&] { return job_done(job) && !filter_exit(job, "veldprintd-gated").empty(); }, 60))
            << error_log();

        EXPECT_EQ(filter_exit(job, "veldprintd-gated"), "exited with no errors.");
        std::vector<uint8_t> bytes = cupsenv::read_bytes(*dir_ / "out/gated.oakt");
        EXPECT_TRUE(oakt::check(bytes.data(), bytes.size(), true).empty());
        std::vector<int> marks;
        cupsenv::Printed p = printed("gated", marks);
        EXPECT_EQ(p.stream.docs.size(), c.documents);
        EXPECT_EQ(error_log().find("crashed"), std::string::npos);
    }
}

#ifdef VELDPRINT_APP_TESTS
// CUPS' driverless queue on the printer application: lpadmin -m everywhere
// builds the queue from the application's IPP attributes, and CUPS sends
// each job to it as raster.  PDF one-sided and two-sided, with copies made
// by CUPS, collated and not.
TEST_F(Scheduler, EverywhereQueueOnThePrinterApplication)
{
    apptest::AppServer app("everywhere");
    ASSERT_TRUE(app.running()) << app.trouble();
    std::string why;
    ASSERT_TRUE(app.add_printer("simplex", "oakt", why)) << why;
    ASSERT_TRUE(app.add_printer("duplex", "oakt_duplex", why)) << why;
    for (const char *printer : {"simplex", "duplex"})
        ASSERT_NO_FATAL_FAILURE(add_everywhere_queue(std::string("app-") + printer, app.printer_uri(printer), app));
    struct Case {
        const char *name, *printer;
        std::vector<std::string> options;
        std::vector<int> marks;
        uint32_t duplex, copies;
    } const cases[] = {
        {"one-sided", "simplex", {}, {1, 2, 3}, 0, 1},
        {"two-sided", "duplex", {"-o", "sides=two-sided-long-edge"}, {2, 1, 0, 3}, 1, 1},
        // Uncollated copies reach the application as copies: the printer makes them.
        {"copies", "simplex", {"-n", "2", "-o", "collate=false"}, {1, 2, 3}, 0, 2},
        // Collated ones are made by CUPS, each two-sided copy padded to an even page count.
        {"collated copies", "simplex", {"-n", "2", "-o", "collate=true"}, {1, 2, 3, 1, 2, 3}, 0, 1},
        // clang-format off
        {"collated two-sided copies", "duplex", {"-n", "2", "-o", "collate=true", "-o", "sides=two-sided-long-edge"},
         {2, 1, 0, 3, 2, 1, 0, 3}, 1, 1},
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out_dir = app.output_dir(c.printer);
        for (const auto &entry : fs::directory_iterator(out_dir))
            fs::remove(entry.path());
        std::string job = submit(std::string("app-") + c.printer, c.options);
        ASSERT_FALSE(job.empty());
        std::vector<int> marks;
        cupsenv::Printed p = printed_by_app(app, c.printer, job, marks);
        EXPECT_TRUE(p.problems.empty()) << (p.problems.empty() ? "" : p.problems.front());
        EXPECT_EQ(marks, c.marks);
        for (const oakt::Document &doc : p.stream.docs) {
            EXPECT_EQ(doc.duplex, c.duplex);
            EXPECT_EQ(doc.paper, 9u);
            EXPECT_EQ(doc.copies, c.copies);
        }
    }
    // Plain text, which the application refuses, prints through the queue:
    // CUPS lays it out into pages and sends PDF.  A hundred lines of UTF-8,
    // one too long for a line, make two pages.
    std::string text;
    for (int i = 1; i <= 100; i++)
        text += "Zeile " + std::to_string(i) + ": Grüße aus Köln" + (i == 3 ? std::string(300, 'x') : "") + "\n";
    cupsenv::write_text(*dir_ / "note.txt", text);
    for (const auto &entry : fs::directory_iterator(app.output_dir("simplex")))
        fs::remove(entry.path());
    std::string job = submit("app-simplex", {}, *dir_ / "note.txt");
    ASSERT_FALSE(job.empty());
    std::vector<int> marks;
    cupsenv::Printed p = printed_by_app(app, "simplex", job, marks);
    EXPECT_TRUE(p.problems.empty()) << (p.problems.empty() ? "" : p.problems.front());
    EXPECT_EQ(p.stream.docs.size(), 2u) << "a hundred lines of text";
    for (const oakt::Bitmap &page : p.pages)
        EXPECT_FALSE(cupsenv::all_white(page));
    EXPECT_TRUE(app.running()) << app.log();
}

// The same scheduler on a network of its own (see private_network.h), where
// the printer application shares its printers and avahi-daemon runs.
class NetworkScheduler : public Scheduler {
protected:
    void SetUp() override
    {
        if (std::string why = apptest::PrivateNetwork::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        net_ = std::make_unique<apptest::PrivateNetwork>("scheduler");
        ASSERT_EQ(net_->trouble(), "") << net_->logs();
        Scheduler::SetUp();
    }

    std::unique_ptr<apptest::PrivateNetwork> net_;
};

// A driverless queue made as a user would from what DNS-SD shows: the
// printer's dnssd: URI, which lpadmin and CUPS' backend resolve through
// avahi-daemon to the advertised address.  A two-sided PDF printed
// through it decodes.
TEST_F(NetworkScheduler, DriverlessQueueOnTheAdvertisedPrinter)
{
    apptest::AppServer app("advertised", {}, {"listen-hostname=*"});
    ASSERT_TRUE(app.running()) << app.trouble();
    std::string why;
    ASSERT_TRUE(app.add_printer("shared", "oakt_duplex", why)) << why;
    std::string uuid;
    ASSERT_TRUE(wait_for(
        [&] {
            for (const apptest::Service &s : net_->browse_here("_ipp._tcp"))
                if (s.name == "shared" && s.host == net_->host_name() && s.txt.count("UUID"))
                    uuid = s.txt.at("UUID");
            return !uuid.empty();
        },
        15))
        << "the printer is not advertised:\n"
        << app.log();
    ASSERT_NO_FATAL_FAILURE(add_everywhere_queue("found", "dnssd://shared._ipp._tcp.local/?uuid=" + uuid, app));
    std::string job = submit("found", {"-o", "sides=two-sided-long-edge"});
    ASSERT_FALSE(job.empty());
    std::vector<int> marks;
    cupsenv::Printed p = printed_by_app(app, "shared", job, marks);
    EXPECT_TRUE(p.problems.empty()) << (p.problems.empty() ? "" : p.problems.front());
    EXPECT_EQ(marks, (std::vector<int>{2, 1, 0, 3}));
    for (const oakt::Document &doc : p.stream.docs)
        EXPECT_EQ(doc.duplex, 1u);
    EXPECT_TRUE(app.running()) << app.log();
}
#endif

}  // namespace
