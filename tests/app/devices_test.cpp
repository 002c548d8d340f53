// The printer application's own devices: file: printers write only into the
// output folder, job names make distinct files, and a socket: printer that
// never reads, closes or refuses the connection fails or cancels its job
// instead of holding the queue.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app_fixture.h"
#include "app_server.h"
#include "printer_listener.h"
#include "raster_fixture.h"

namespace fs = std::filesystem;

namespace {

using apptest::AppServer;
using apptest::JobResult;
using apptest::PrinterListener;

using apptest::give_to_server;

// Every file below a folder with its bytes: what "nothing changed" compares.
std::map<std::string, std::string> contents(const std::string &dir)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink())
            files[it->path().string()] = "-> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_regular_file())
            files[it->path().string()] = cupsenv::read_text(it->path().string());
        else
            files[it->path().string()] = "folder";
    }
    return files;
}

class AppDevices : public apptest::ServerTest {
protected:
    AppDevices() : ServerTest({{"simplex", "oakt"}}) {}

    // A small one-page raster job.
    std::string small_job()
    {
        std::string path = server_->dir() + "/small.pwg";
        fixture::Page page = fixture::make_page(1748, 2480, fixture::Pattern::Marks, 300, 300, 3);
        EXPECT_TRUE(fixture::write_file(path, fixture::raster_bytes({page}, CUPS_RASTER_WRITE_PWG)));
        return path;
    }

    // Three A4 pages of noise at 600 dpi: over 10 MB that no buffer on the
    // way to the printer holds.
    std::string large_job()
    {
        std::string path = server_->dir() + "/noise.pwg";
        std::vector<fixture::Page> pages;
        for (unsigned seed : {1u, 2u, 3u})
            pages.push_back(fixture::make_page(4960, 7016, fixture::Pattern::Noise, 600, 600, seed));
        EXPECT_TRUE(fixture::write_file(path, fixture::raster_bytes(pages, CUPS_RASTER_WRITE_PWG)));
        return path;
    }

    // The server's log as written, without the escapes PAPPL puts before quotes.
    std::string logged() const
    {
        std::string log = server_->log();
        for (size_t at; (at = log.find("\\'")) != std::string::npos;)
            log.erase(at, 1);
        return log;
    }

    static std::vector<std::string> a4() { return {"keyword media iso_a4_210x297mm"}; }

    // Sends a job on a thread of its own (a raster job's Print-Job returns
    // only once the job has been processed) and returns its id.
    int submit_aside(const std::string &printer, const std::string &file, std::thread &sender)
    {
        int before = last_job_id(printer);
        sender = std::thread([this, printer, file] {
            std::string why;
            server_->submit(printer, file, "image/pwg-raster", a4(), why, "aside");
        });
        int id = 0;
        apptest::wait_for([&] { return (id = last_job_id(printer)) > before; }, 120);
        return id;
    }

    // The highest job id on the printer, 0 when it has none.
    int last_job_id(const std::string &printer)
    {
        std::vector<std::pair<int, std::string>> jobs = server_->jobs(printer);
        return jobs.empty() ? 0 : jobs.back().first;
    }
};

// No device URI can make a file: printer write outside the output folder:
// the printer is refused with the reason in the server's log, and nothing
// outside is created or changed.
TEST_F(AppDevices, FileOutsideTheOutputFolderIsRefused)
{
    std::string dir = server_->dir(), out = server_->output_root();
    std::string elsewhere = dir + "/elsewhere", victim = dir + "/victim.txt";
    cupsenv::make_dir(elsewhere);
    give_to_server(elsewhere);
    cupsenv::write_text(victim, "untouched\n", 0644);
    give_to_server(victim);
    cupsenv::write_text(elsewhere + "/job.oakt", "untouched\n", 0644);
    give_to_server(elsewhere + "/job.oakt");
    ASSERT_EQ(symlink(elsewhere.c_str(), (out + "/link-folder").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (out + "/link-file").c_str()), 0);
    ASSERT_EQ(link(victim.c_str(), (out + "/second-name").c_str()), 0);
    // A folder no one but root may write: not the server's user, whoever runs the test.
    ASSERT_EQ(mkdir((out + "/read-only").c_str(), 0500), 0);

    struct Case {
        const char *name;
        std::string uri;
        std::string reason;  // in the server's log; "" when PAPPL's device check refuses first
        const char *told;    // why the client is told, after "Device 'URI' cannot be used: "
    };
    const char *denied = "Permission denied.", *missing = "No such file or directory.";
    const std::vector<Case> cases = {
        {"a folder outside", "file://" + elsewhere + "?ext=oakt",
         "'" + elsewhere + "' is outside the output folder '" + out + "'", denied},
        {"a file outside", "file://" + victim, "'" + victim + "' is outside the output folder '" + out + "'", denied},
        {"a device file", "file:///dev/full", "'/dev/full' is outside the output folder '" + out + "'", denied},
        {"'..' out of the folder", "file://" + out + "/../elsewhere?ext=oakt",
         "'" + out + "/../elsewhere' contains '..'", denied},
        {"a symbolic link to a folder outside", "file://" + out + "/link-folder?ext=oakt",
         "'" + out + "/link-folder' is a symbolic link", denied},
        {"a path through a symbolic link", "file://" + out + "/link-folder/job.oakt",
         "'" + out + "/link-folder/job.oakt': 'link-folder' is a symbolic link or not a folder", denied},
        {"a symbolic link to a file outside", "file://" + out + "/link-file",
         "'" + out + "/link-file' is a symbolic link", denied},
        {"a second name of a file outside", "file://" + out + "/second-name",
         "'" + out + "/second-name' has other names (hard links)", denied},
        {"a missing folder", "file://" + out + "/missing?ext=oakt", "", missing},
        {"a file in a missing folder", "file://" + out + "/missing/job.oakt", "", missing},
        {"a folder the server may not write", "file://" + out + "/read-only?ext=oakt", "", denied},
    };
    std::map<std::string, std::string> before = contents(elsewhere), before_out = contents(out);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why, printer = "refused" + std::to_string(++n);
        EXPECT_FALSE(server_->add_printer_on(printer, "oakt", c.uri, why)) << why;
        EXPECT_NE(why.find("Unable to add printer"), std::string::npos) << why;
        {
            std::string told = "Device '" + c.uri + "' cannot be used: " + c.told;
            EXPECT_NE(why.find(told), std::string::npos) << "the client is not told why: " << why;
        }
        if (!c.reason.empty()) {
            std::string expected = std::string("The printer cannot be added: ") + c.reason;
            EXPECT_TRUE(apptest::wait_for([&] { return logged().find(expected) != std::string::npos; }, 10))
                << expected << "\n"
                << logged();
        }
    }
    EXPECT_EQ(contents(elsewhere), before);
    EXPECT_EQ(contents(out), before_out);
    EXPECT_EQ(cupsenv::read_text(victim), "untouched\n");
}

// A printer added while the server runs is deleted from the command line
// at once, named or by its URI: the command finds it by its printer-id, and
// no other printer goes with it.
TEST_F(AppDevices, AddedPrinterIsDeletedAtOnce)
{
    struct Case {
        const char *printer;
        bool by_uri;  // -u PRINTER-URI, else -d NAME
    };
    for (const Case &c : {Case{"deleted_by_name", false}, Case{"deleted_by_uri", true}}) {
        SCOPED_TRACE(c.printer);
        std::string why;
        ASSERT_TRUE(server_->add_printer(c.printer, "oakt", why)) << why;
        proc::Result r = server_->subcommand(
            {"delete", c.by_uri ? "-u" : "-d", c.by_uri ? server_->printer_uri(c.printer) : c.printer});
        EXPECT_EQ(r.status, 0) << "delete failed: " << std::string(r.out.begin(), r.out.end()) << r.err;
        proc::Result gone =
            server_->ipptool(server_->printer_uri(c.printer),
                             apptest::ipp_test("Get-Printer-Attributes", "  STATUS client-error-not-found\n"));
        EXPECT_EQ(gone.status, 0) << "the printer is still there:\n" << std::string(gone.out.begin(), gone.out.end());
        EXPECT_TRUE(server_->printer_idle("simplex")) << "another printer went with it";
    }
}

// A folder swapped for a symbolic link after the printer was added: the job
// is refused when it prints, with the reason in the job and the printer's
// state, nothing is written outside, and the printer goes on printing once
// the folder is back.  A file URI appends each job to its one file.
TEST_F(AppDevices, FileRefusedAtPrintTimeAndAppended)
{
    std::string out = server_->output_root(), elsewhere = server_->dir() + "/elsewhere", why;
    cupsenv::make_dir(elsewhere);
    give_to_server(elsewhere);
    std::string folder = out + "/swapped";
    cupsenv::make_dir(folder);
    give_to_server(folder);
    ASSERT_TRUE(server_->add_printer_on("swapped", "oakt", "file://" + folder + "?ext=oakt", why)) << why;
    std::string appended = out + "/appended.oakt";
    cupsenv::write_text(appended, "", 0644);
    give_to_server(appended);
    ASSERT_TRUE(server_->add_printer_on("appended", "oakt", "file://" + appended, why)) << why;
    std::string job = small_job();

    JobResult first = server_->print("swapped", job, "image/pwg-raster", a4(), why);
    EXPECT_EQ(first.state, "completed") << why;
    ASSERT_EQ(rename(folder.c_str(), (folder + "-old").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    JobResult refused = server_->print("swapped", job, "image/pwg-raster", a4(), why);
    EXPECT_EQ(refused.state, "aborted") << why;
    EXPECT_NE(server_->job_message("swapped", refused.id).find("a symbolic link"), std::string::npos)
        << server_->job_message("swapped", refused.id);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    ASSERT_EQ(unlink(folder.c_str()), 0);
    ASSERT_EQ(rename((folder + "-old").c_str(), folder.c_str()), 0);
    JobResult again = server_->print("swapped", job, "image/pwg-raster", a4(), why);
    EXPECT_EQ(again.state, "completed") << why;
    EXPECT_EQ(cupsenv::decode_stream(again.output).stream.docs.size(), 1u);

    JobResult one = server_->print("appended", job, "image/pwg-raster", a4(), why);
    EXPECT_EQ(one.state, "completed") << why;
    std::vector<uint8_t> after_one = cupsenv::read_bytes(appended);
    JobResult two = server_->print("appended", job, "image/pwg-raster", a4(), why);
    EXPECT_EQ(two.state, "completed") << why;
    std::vector<uint8_t> after_two = cupsenv::read_bytes(appended);
    ASSERT_GT(after_one.size(), 0u);
    EXPECT_EQ(after_two.size(), 2 * after_one.size());
    EXPECT_TRUE(std::equal(after_one.begin(), after_one.end(), after_two.begin()));
}

// Job names of 255 bytes, with slashes, dots or no name at all: every job
// prints into a file of its own directly in the printer's folder, and the
// jobs after them print too.
TEST_F(AppDevices, JobNamesMakeDistinctFiles)
{
    const std::string long_name = std::string(250, 'n') + "-long";
    const std::vector<std::string> names = {long_name, long_name,          "",     "", "../../escape", "a/b",
                                            ".hidden", "Caf\xc3\xa9 menu", "plain"};
    std::string job = small_job(), why;
    std::set<std::string> files;
    for (const std::string &name : names) {
        SCOPED_TRACE(name.empty() ? "no job-name" : name.substr(0, 40));
        int id = server_->submit("simplex", job, "image/pwg-raster", a4(), why, name);
        ASSERT_GT(id, 0) << why;
        JobResult result = server_->wait_job("simplex", id, name, 120);
        EXPECT_EQ(result.state, "completed");
        std::string file = server_->job_file("simplex", id);
        ASSERT_FALSE(file.empty()) << server_->log();
        EXPECT_EQ(fs::path(file).parent_path(), fs::path(server_->output_dir("simplex")));
        EXPECT_LE(fs::path(file).filename().string().size(), 255u);
        EXPECT_TRUE(files.insert(file).second) << file << " was written twice";
        EXPECT_EQ(cupsenv::decode_stream(result.output).stream.docs.size(), 1u) << file;
    }
    size_t in_folder = 0;
    for (const auto &entry : fs::directory_iterator(server_->output_dir("simplex"))) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        in_folder++;
    }
    EXPECT_EQ(in_folder, names.size());
    // The jobs without a name were "Untitled": the next is numbered after them.
    int id = server_->submit("simplex", job, "image/pwg-raster", a4(), why, "Untitled");
    EXPECT_EQ(server_->wait_job("simplex", id, "Untitled", 120).state, "completed");
    EXPECT_EQ(server_->job_file("simplex", id), server_->output_dir("simplex") + "/Untitled-3.oakt");
}

// A printer that takes the connection and never reads: Cancel-Job ends the
// job at once, and the next job prints on a new connection.
TEST_F(AppDevices, SocketPrinterThatNeverReads)
{
    PrinterListener printer(PrinterListener::Behaviour::NeverReadsFirst);
    std::string why;
    ASSERT_TRUE(server_->add_printer_on("stalled", "oakt", printer.uri(), why)) << why;
    std::thread sender;
    int id = submit_aside("stalled", large_job(), sender);
    ASSERT_GT(id, 0);
    // The server's end holds data the printer does not take, and for two
    // seconds no more has come: the device's write waits on the printer.
    long unsent = 0;
    int steady = 0;
    ASSERT_TRUE(apptest::wait_for(
        [&] {
            long now = printer.unsent_bytes();
            steady = now > 0 && now == unsent ? steady + 1 : 0;
            unsent = now;
            return steady >= 20 && server_->job_state("stalled", id) == "processing";
        },
        180));
    std::cout << unsent << " bytes wait in the server's send queue\n";
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(server_->cancel_job("stalled", id));
    EXPECT_TRUE(apptest::wait_for([&] { return server_->job_state("stalled", id) == "canceled"; }, 20))
        << server_->job_state("stalled", id);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    RecordProperty("seconds_from_cancel_to_canceled", std::to_string(seconds));
    std::cout << "canceled " << seconds << " s after Cancel-Job\n";
    sender.join();

    ASSERT_TRUE(apptest::wait_for([&] { return server_->printer_idle("stalled"); }, 60));
    JobResult next = server_->print("stalled", small_job(), "image/pwg-raster", a4(), why);
    EXPECT_EQ(next.state, "completed") << why;
    ASSERT_TRUE(apptest::wait_for([&] { return printer.connections() >= 2 && printer.ended(1); }, 60));
    cupsenv::Printed printed = cupsenv::decode_stream(printer.received(1));
    EXPECT_TRUE(printed.problems.empty()) << (printed.problems.empty() ? "" : printed.problems.front());
    EXPECT_EQ(printed.stream.docs.size(), 1u);
}

// A printer that closes the connection: each job is aborted with the reason
// as its message, and the next job is not held behind it.  A printer that
// refuses the connection may only be off: its job waits with the reason as
// its message, until it is canceled (AppTrouble.PrinterThatIsOff has the
// rest).
TEST_F(AppDevices, SocketPrinterThatClosesOrRefuses)
{
    PrinterListener closing(PrinterListener::Behaviour::Closes);
    struct Case {
        const char *printer;
        std::string uri;
        const char *reason;
        const char *state;  // the job's state with the reason: "processing" while it waits
    };
    const std::vector<Case> cases = {
        {"closes", closing.uri(), "closed the connection", "aborted"},
        {"refuses", "socket://127.0.0.1:" + std::to_string(apptest::free_port()), "cannot be reached", "processing"},
    };
    std::string job = large_job();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.printer);
        std::string why;
        ASSERT_TRUE(server_->add_printer_on(c.printer, "oakt", c.uri, why)) << why;
        for (int round = 0; round < 2; round++) {
            std::thread sender;
            int id = submit_aside(c.printer, job, sender);
            ASSERT_GT(id, 0);
            std::string message;
            EXPECT_TRUE(apptest::wait_for(
                [&] {
                    message = server_->job_message(c.printer, id);
                    return server_->job_state(c.printer, id) == c.state && message.find(c.reason) != std::string::npos;
                },
                120))
                << server_->job_state(c.printer, id) << ": " << message;
            if (std::string(c.state) == "processing") {
                EXPECT_TRUE(server_->cancel_job(c.printer, id));
                EXPECT_TRUE(apptest::wait_for([&] { return server_->job_state(c.printer, id) == "canceled"; }, 60))
                    << server_->job_state(c.printer, id);
            }
            sender.join();
        }
    }
}

}  // namespace
