// The printer application on a network: what it advertises with DNS-SD and
// where, seen from another host through a real avahi-daemon; printing at the
// advertised address from there, and to the raw socket ports; a network
// printer found with DNS-SD and added with "-m auto".  Each test runs in a network of its own (see
// private_network.h): root only, skipped with the reason otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>

#include "app_server.h"
#include "printer_listener.h"
#include "private_network.h"

namespace {

using apptest::AppServer;
using apptest::PrivateNetwork;
using apptest::Service;
using apptest::wait_for;

// How long an announcement or a withdrawal may take to be seen: avahi
// probes a new name for about a second before it announces it.
const int seconds_to_be_seen = 15;

std::string text(const proc::Result &r)
{
    return std::string(r.out.begin(), r.out.end()) + r.err;
}

std::set<std::string> names(const std::vector<Service> &services)
{
    std::set<std::string> found;
    for (const Service &s : services)
        found.insert(s.name);
    return found;
}

std::string describe(const std::vector<Service> &services)
{
    std::string all;
    for (const Service &s : services)
        all +=
            s.name + " (" + s.type + " on " + s.interface + " at " + s.address + ":" + std::to_string(s.port) + ")\n";
    return all.empty() ? "nothing\n" : all;
}

// A Print-Job request with its document, as a file for curl to send.
std::string print_job_body(const std::string &uri, const std::string &document)
{
    std::string path = document + ".ipp";
    ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(ippWriteFile(fd, request), IPP_STATE_DATA);
    ippDelete(request);
    std::vector<uint8_t> pdf = cupsenv::read_bytes(document);
    EXPECT_EQ(write(fd, pdf.data(), pdf.size()), static_cast<ssize_t>(pdf.size()));
    close(fd);
    return path;
}

class AppNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = PrivateNetwork::unavailable(); !why.empty())
            GTEST_SKIP() << why;
        net_ = std::make_unique<PrivateNetwork>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(net_->trouble(), "") << net_->logs();
    }

    // A server of the test's own with the two models, listening on every
    // address (shared) or on loopback only (the default), with or without
    // TLS.
    void start(bool shared, bool tls)
    {
        std::vector<std::string> options;
        if (shared)
            options.push_back("listen-hostname=*");
        if (tls)
            options.push_back("server-options=");  // the application's default: TLS on
        server_ = std::make_unique<AppServer>(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                              std::vector<std::string>{}, options);
        ASSERT_TRUE(server_->running()) << server_->trouble();
        std::string why;
        for (const auto &printer : printers_)
            ASSERT_TRUE(server_->add_printer(printer.first, printer.second, why)) << why;
    }

    // Waits until the peer sees exactly `expected` among the services of a
    // type from this host; what it saw last.
    std::vector<Service> wait_on_peer(const std::string &type, const std::set<std::string> &expected,
                                      int seconds = seconds_to_be_seen)
    {
        std::vector<Service> seen;
        wait_for(
            [&] {
                seen = from_this_host(net_->browse_on_peer(type));
                return names(seen) == expected;
            },
            seconds);
        return seen;
    }

    // The services that this host offers.
    std::vector<Service> from_this_host(const std::vector<Service> &services) const
    {
        std::vector<Service> ours;
        for (const Service &s : services)
            if (s.host == net_->host_name())
                ours.push_back(s);
        return ours;
    }

    // Attributes of a printer as the peer gets them with
    // Get-Printer-Attributes: name to value, as ipptool shows them.
    std::map<std::string, std::string> attributes_from_peer(const std::string &uri,
                                                            const std::vector<std::string> &wanted)
    {
        std::string test = "{\n  OPERATION Get-Printer-Attributes\n  GROUP operation-attributes-tag\n"
                           "  ATTR charset attributes-charset utf-8\n"
                           "  ATTR naturalLanguage attributes-natural-language en\n"
                           "  ATTR uri printer-uri $uri\n  ATTR keyword requested-attributes all\n"
                           "  STATUS successful-ok\n";
        for (const std::string &name : wanted)
            test += "  DISPLAY " + name + "\n";
        test += "}\n";
        std::string file = server_->dir() + "/get-printer-attributes.test";
        cupsenv::write_text(file, test);
        proc::Result r = net_->on_peer("ipptool", {"-t", "-T", "30", uri, file});
        std::map<std::string, std::string> found;
        std::istringstream lines(text(r));
        std::string line;
        while (std::getline(lines, line)) {
            size_t at = line.find_first_not_of(" \t"), paren = line.find(" (", at), eq = line.find(") = ", at);
            if (at == std::string::npos || paren == std::string::npos || eq == std::string::npos)
                continue;
            found[line.substr(at, paren - at)] = line.substr(eq + 4);
        }
        EXPECT_EQ(r.status, 0) << text(r);
        return found;
    }

    std::unique_ptr<PrivateNetwork> net_;
    std::unique_ptr<AppServer> server_;
    std::vector<std::pair<std::string, std::string>> printers_ = {{"plain", "oakt"}, {"duplex", "oakt_duplex"}};
};

// A server on the loopback addresses (the default) is advertised on no
// network interface, neither when its printers are added nor after a
// restart.  A probe published on this host shows that the peer would see it.
// A browser on this host (a desktop's print dialog) finds the printers on
// loopback.
TEST_F(AppNetwork, LoopbackOnlyIsNotAdvertised)
{
    std::string why;
    ASSERT_TRUE(net_->publish("probe", "_veldprobe._tcp", 9, {}, why)) << why << net_->logs();
    ASSERT_EQ(names(wait_on_peer("_veldprobe._tcp", {"probe"})), std::set<std::string>{"probe"})
        << "the peer does not see what this host publishes:\n"
        << net_->logs();
    ASSERT_NO_FATAL_FAILURE(start(false, false));
    for (const char *when : {"after the printers were added", "after a restart"}) {
        SCOPED_TRACE(when);
        if (std::string(when) == "after a restart") {
            ASSERT_TRUE(server_->stop(30)) << server_->log();
            ASSERT_TRUE(server_->restart()) << server_->trouble();
        }
        // Nothing may show up while the announcements would have come.
        std::vector<Service> seen;
        wait_for(
            [&] {
                for (const Service &s : from_this_host(net_->browse_on_peer("-a")))
                    if (s.name != "probe")
                        seen.push_back(s);
                return !seen.empty();
            },
            5);
        EXPECT_TRUE(seen.empty()) << "a server listening on 127.0.0.1 is advertised on the network:\n"
                                  << describe(seen);
        std::vector<Service> here;
        for (const Service &s : from_this_host(net_->browse_here("-a")))
            if (s.name != "probe" && s.interface == net_->interface())
                here.push_back(s);
        EXPECT_TRUE(here.empty()) << "advertised on " << net_->interface() << ":\n" << describe(here);
        // A desktop on this host finds the printers, on loopback, at the
        // address the server listens on.
        std::set<std::string> both = {"plain", "duplex"};
        std::vector<Service> local;
        wait_for(
            [&] {
                local.clear();
                for (const Service &s : from_this_host(net_->browse_here("_print._sub._ipp._tcp")))
                    if (s.interface == "lo")
                        local.push_back(s);
                return names(local) == both;
            },
            seconds_to_be_seen);
        EXPECT_EQ(names(local), both) << "a browser on this host does not see the printers on loopback:\n"
                                      << describe(from_this_host(net_->browse_here("-a"))) << net_->logs();
        for (const Service &s : local) {
            EXPECT_EQ(s.port, server_->port()) << s.name;
            EXPECT_TRUE(s.address == "127.0.0.1" || s.address == "::1") << s.name << " at " << s.address;
        }
        EXPECT_TRUE(server_->running()) << server_->log();
    }
}

// A shared server advertises both models on the network interface: IPP
// with the _print subtype, IPPS only with TLS, and TXT records that agree
// with what Get-Printer-Attributes answers at the advertised address.
TEST_F(AppNetwork, SharedPrintersAreAdvertised)
{
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "with TLS" : "without TLS");
        ASSERT_NO_FATAL_FAILURE(start(true, tls));
        std::set<std::string> both = {"plain", "duplex"};
        std::vector<Service> printing = wait_on_peer("_print._sub._ipp._tcp", both);
        EXPECT_EQ(names(printing), both) << describe(printing) << server_->log();
        std::vector<Service> secure = wait_on_peer("_ipps._tcp", tls ? both : std::set<std::string>{});
        EXPECT_EQ(names(secure), tls ? both : std::set<std::string>{}) << describe(secure);

        std::vector<Service> ipp = wait_on_peer("_ipp._tcp", both);
        ASSERT_EQ(names(ipp), both) << describe(ipp);
        // ippfind, as a client looking for printers would.
        proc::Result found = net_->on_peer("ippfind", {"_ipp._tcp,_print", "-T", "5"});
        for (const std::string &name : both) {
            std::string uri =
                "ipp://" + net_->host_name() + ":" + std::to_string(server_->port()) + "/ipp/print/" + name;
            EXPECT_NE(text(found).find(uri), std::string::npos) << "ippfind does not find " << uri << ":\n"
                                                                << text(found);
        }
        for (Service s : ipp) {
            SCOPED_TRACE(s.name);
            EXPECT_EQ(s.address, net_->address());
            EXPECT_EQ(s.port, server_->port());
            std::string uri = "ipp://" + s.address + ":" + std::to_string(s.port) + "/" + s.txt["rp"];
            std::map<std::string, std::string> a =
                attributes_from_peer(uri, {"printer-make-and-model", "document-format-supported", "printer-uuid",
                                           "color-supported", "sides-supported", "urf-supported"});
            EXPECT_EQ(s.txt["rp"], "ipp/print/" + s.name);
            EXPECT_EQ(s.txt["ty"], a["printer-make-and-model"]);
            std::string formats = a["document-format-supported"];
            formats = std::regex_replace(formats, std::regex("(^|,)application/octet-stream"), "");
            if (!formats.empty() && formats[0] == ',')
                formats.erase(0, 1);
            EXPECT_EQ(s.txt["pdl"], formats);
            EXPECT_EQ("urn:uuid:" + s.txt["UUID"], a["printer-uuid"]);
            EXPECT_EQ(s.txt["Color"], a["color-supported"] == "true" ? "T" : "F");
            bool two_sided = a["sides-supported"].find("two-sided-long-edge") != std::string::npos;
            EXPECT_EQ(s.txt["Duplex"], two_sided ? "T" : "F");
            EXPECT_EQ(two_sided, s.name == "duplex");
            EXPECT_EQ(s.txt["URF"], a["urf-supported"]);
            EXPECT_EQ(s.txt.count("TLS"), tls ? 1u : 0u) << "TLS=" << s.txt["TLS"];
        }
        server_.reset();
        // A server that stops withdraws its printers.
        std::vector<Service> left = wait_on_peer("_ipp._tcp", {});
        EXPECT_TRUE(left.empty()) << "still advertised after the server stopped: " << describe(left);
    }
}

// avahi-daemon restarts (a package upgrade restarts it): its goodbye
// withdraws the printers, and they are advertised again within half a
// minute of its return, without a restart of the server.
TEST_F(AppNetwork, AdvertisedAgainAfterAvahiRestarts)
{
    ASSERT_NO_FATAL_FAILURE(start(true, false));
    std::set<std::string> both = {"plain", "duplex"};
    std::vector<Service> seen = wait_on_peer("_ipp._tcp", both);
    ASSERT_EQ(names(seen), both) << describe(seen) << server_->log();

    ASSERT_EQ(net_->stop_avahi_here(), "") << net_->logs();
    seen = wait_on_peer("_ipp._tcp", {});
    ASSERT_TRUE(seen.empty()) << "still seen with avahi-daemon stopped: " << describe(seen);
    ASSERT_EQ(net_->start_avahi_here(), "") << net_->logs();
    // The server's main loop looks at DNS-SD at least every 30 s.
    seen = wait_on_peer("_ipp._tcp", both, 30 + seconds_to_be_seen);
    EXPECT_EQ(names(seen), both) << "after avahi-daemon's restart: " << describe(seen) << server_->log()
                                 << net_->logs();
    EXPECT_TRUE(server_->running()) << server_->log();
}

// Printers added, renamed (their DNS-SD name, on the printer's
// configuration page) and deleted while the server runs are seen on the
// network within seconds.
TEST_F(AppNetwork, AddRenameAndDeleteAreSeen)
{
    printers_.clear();
    ASSERT_NO_FATAL_FAILURE(start(true, false));
    std::string why;
    ASSERT_TRUE(server_->add_printer("first", "oakt", why)) << why;
    std::vector<Service> seen = wait_on_peer("_ipp._tcp", {"first"});
    EXPECT_EQ(names(seen), std::set<std::string>{"first"}) << "added: " << describe(seen) << server_->log();

    std::string session = server_->form_session("/first/config");
    ASSERT_FALSE(session.empty()) << "no form on /first/config";
    int status = 0;
    std::string page = server_->web("/first/config", status, {"--data", "session=" + session + "&dns_sd_name=renamed"});
    ASSERT_EQ(status, 200) << page;
    seen = wait_on_peer("_ipp._tcp", {"renamed"});
    EXPECT_EQ(names(seen), std::set<std::string>{"renamed"}) << "renamed: " << describe(seen) << server_->log();

    session = server_->form_session("/first/delete");
    ASSERT_FALSE(session.empty()) << "no form on /first/delete";
    page = server_->web("/first/delete", status, {"--data", "session=" + session});
    ASSERT_TRUE(status >= 200 && status < 400) << status << page;
    seen = wait_on_peer("_ipp._tcp", {});
    EXPECT_TRUE(seen.empty()) << "deleted: " << describe(seen) << server_->log();
    EXPECT_TRUE(server_->running()) << server_->log();
}

// From the other end of the network, at the advertised address: the
// printer's adminurl answers and a PDF printed with Print-Job comes out as
// a stream that decodes, with TLS and without; administration from there
// without TLS is still refused.
TEST_F(AppNetwork, AdvertisedAddressAnswers)
{
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "with TLS" : "without TLS");
        ASSERT_NO_FATAL_FAILURE(start(true, tls));
        std::string pdf = server_->dir() + "/pages.pdf";
        cupsenv::make_pdf("pages.ps", pdf);
        std::vector<Service> ipp = wait_on_peer("_ipp._tcp", {"plain", "duplex"});
        auto plain = std::find_if(ipp.begin(), ipp.end(), [](const Service &s) { return s.name == "plain"; });
        ASSERT_NE(plain, ipp.end()) << describe(ipp);

        proc::Result admin =
            net_->on_peer("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", plain->txt["adminurl"]});
        EXPECT_EQ(text(admin), "200") << plain->txt["adminurl"];

        std::string uri = "ipp://" + plain->address + ":" + std::to_string(plain->port) + "/" + plain->txt["rp"];
        // Each URI the peer may use with its security, value for value.
        std::map<std::string, std::string> uris =
            attributes_from_peer(uri, {"printer-uri-supported", "uri-security-supported"});
        std::string ipps = "ipps" + uri.substr(3);
        EXPECT_EQ(uris["printer-uri-supported"], tls ? uri + "," + ipps : uri);
        EXPECT_EQ(uris["uri-security-supported"], tls ? "none,tls" : "none");
        std::string request = server_->dir() + "/print-job.test", why;
        cupsenv::write_text(request, apptest::print_job_request("application/pdf", {}, "from-the-peer"));
        int id = apptest::printed_job_id(net_->on_peer("ipptool", {"-t", "-T", "60", "-f", pdf, uri, request}), why);
        ASSERT_GT(id, 0) << "Print-Job from " << net_->peer_address() << " to " << uri << ":\n" << why;
        apptest::JobResult job = server_->wait_job("plain", id, "from-the-peer");
        EXPECT_EQ(job.state, "completed") << server_->log();
        // The job is the peer's under the name it gave, with its address.
        EXPECT_EQ(server_->job_attribute("plain", id, "job-originating-user-name"), "tester@" + net_->peer_address());
        cupsenv::Printed printed = cupsenv::decode_stream(job.output);
        EXPECT_TRUE(printed.problems.empty()) << printed.problems.front();
        EXPECT_EQ(printed.pages.size(), 3u);

        if (!tls) {
            std::string pause = server_->dir() + "/pause.test";
            cupsenv::write_text(pause, "{\n  OPERATION Pause-Printer\n  GROUP operation-attributes-tag\n"
                                       "  ATTR charset attributes-charset utf-8\n"
                                       "  ATTR naturalLanguage attributes-natural-language en\n"
                                       "  ATTR uri printer-uri $uri\n  STATUS successful-ok\n}\n");
            proc::Result r = net_->on_peer("ipptool", {"-t", "-T", "30", uri, pause});
            EXPECT_NE(r.status, 0) << "Pause-Printer from another host without TLS was accepted:\n" << text(r);
            EXPECT_TRUE(server_->printer_idle("plain")) << "the printer is no longer idle";
            // A Print-Job that carries a password in clear text is refused
            // unread; the same request without one prints.
            std::string body = print_job_body(uri, pdf);
            std::string url = "http://" + plain->address + ":" + std::to_string(plain->port) + "/" + plain->txt["rp"];
            for (bool credentials : {true, false}) {
                std::vector<std::string> args = {"-s",
                                                 "-o",
                                                 "/dev/null",
                                                 "-w",
                                                 "%{http_code}",
                                                 "-H",
                                                 "Content-Type: application/ipp",
                                                 "--data-binary",
                                                 "@" + body};
                if (credentials)
                    args.insert(args.end(), {"--basic", "-u", "tester:secret"});
                args.push_back(url);
                EXPECT_EQ(text(net_->on_peer("curl", args)), credentials ? "426" : "200")
                    << (credentials ? "with" : "without") << " Basic credentials in clear text";
            }
        }
        server_.reset();
        // A server that stops withdraws its printers.
        std::vector<Service> left = wait_on_peer("_ipp._tcp", {});
        EXPECT_TRUE(left.empty()) << "still advertised after the server stopped: " << describe(left);
    }
}

// The print group "none", once saved, is no group: another host prints
// without TLS as before.  Written into the saved state, as the server
// saves the setting, and read at the next start.
TEST_F(AppNetwork, PrintGroupNoneLetsOtherHostsPrint)
{
    ASSERT_NO_FATAL_FAILURE(start(true, false));
    ASSERT_TRUE(server_->stop(30));
    std::string state_file = server_->dir() + "/state/veldprint-printer-app.state";
    std::istringstream saved(cupsenv::read_text(state_file));
    std::string state, line;
    int printers = 0;
    while (std::getline(saved, line)) {
        state += line + "\n";
        if (line.rfind("<Printer ", 0) == 0) {
            state += "PrintGroup none\n";
            printers++;
        }
    }
    ASSERT_EQ(printers, 2) << state;
    cupsenv::write_text(state_file, state);
    ASSERT_TRUE(server_->restart()) << server_->trouble();
    std::string pdf = server_->dir() + "/pages.pdf";
    cupsenv::make_pdf("pages.ps", pdf);
    std::vector<Service> ipp = wait_on_peer("_ipp._tcp", {"plain", "duplex"});
    auto plain = std::find_if(ipp.begin(), ipp.end(), [](const Service &s) { return s.name == "plain"; });
    ASSERT_NE(plain, ipp.end()) << describe(ipp);
    std::string uri = "ipp://" + plain->address + ":" + std::to_string(plain->port) + "/" + plain->txt["rp"];
    std::string request = server_->dir() + "/print-job.test", why;
    cupsenv::write_text(request, apptest::print_job_request("application/pdf", {}, "from-the-peer"));
    int id = apptest::printed_job_id(net_->on_peer("ipptool", {"-t", "-T", "60", "-f", pdf, uri, request}), why);
    ASSERT_GT(id, 0) << "Print-Job from " << net_->peer_address() << " to " << uri << ":\n" << why;
    EXPECT_EQ(server_->wait_job("plain", id, "from-the-peer").state, "completed") << server_->log();
}

// With raw socket printing on, each printer of a server that listens on
// every address takes jobs on port 9099 plus its number from any host (the
// printers are paused, so that jobs wait).  A
// document sent there from the peer becomes a job holding all of it.  A
// printer is deleted while the peer is in the middle of a document on its
// raw port: the server answers, the port closes, the other printer's port
// still takes jobs.
TEST_F(AppNetwork, RawSocketPrinting)
{
    server_ = std::make_unique<AppServer>(
        ::testing::UnitTest::GetInstance()->current_test_info()->name(), std::vector<std::string>{},
        std::vector<std::string>{"server-options=no-tls,raw-socket", "listen-hostname=*"});
    ASSERT_TRUE(server_->running()) << server_->trouble();
    std::string why;
    for (const auto &printer : printers_) {
        ASSERT_TRUE(server_->add_printer(printer.first, printer.second, why)) << why;
        proc::Result pause = server_->subcommand({"pause", "-d", printer.first});
        ASSERT_EQ(pause.status, 0) << text(pause);
    }
    std::string document = server_->dir() + "/document.bin";
    std::string bytes;
    for (int i = 0; bytes.size() < 200000; i++)
        bytes += "line " + std::to_string(i) + " of a document sent to a raw port\n";
    cupsenv::write_text(document, bytes);

    // Sends the document from the peer to a port of this host, then keeps
    // the connection open for `stay` seconds; bash's status (0 when it
    // connected and wrote all).
    auto send_from_peer = [&](int port, int stay) {
        std::string to = "/dev/tcp/" + net_->address() + "/" + std::to_string(port);
        return net_
            ->on_peer("bash",
                      {"-c", "exec 3>" + to + " && cat '" + document + "' >&3 && sleep " + std::to_string(stay)}, 60000)
            .status;
    };
    // The spool files holding exactly the document.
    auto spooled = [&] {
        int found = 0;
        for (const auto &f : std::filesystem::directory_iterator(server_->dir() + "/spool"))
            if (f.is_regular_file() && cupsenv::read_text(f.path().string()) == bytes)
                found++;
        return found;
    };

    const int plain_port = 9100, duplex_port = 9101;  // printers 1 and 2
    ASSERT_EQ(send_from_peer(plain_port, 0), 0) << "the raw port of printer 1 refused the peer";
    EXPECT_TRUE(wait_for([&] { return server_->jobs("plain").size() == 1; }, 30))
        << "no job was made of the raw connection:\n"
        << server_->log();
    EXPECT_TRUE(wait_for([&] { return spooled() == 1; }, 30)) << "the job does not hold the whole document";
    std::vector<std::pair<int, std::string>> jobs = server_->jobs("plain");
    if (!jobs.empty()) {
        EXPECT_EQ(server_->job_state("plain", jobs.front().first), "pending");
    }

    std::thread unfinished([&] { send_from_peer(duplex_port, 20); });
    EXPECT_TRUE(wait_for([&] { return server_->jobs("duplex").size() == 1; }, 30))
        << "no job was made of the raw connection to printer 2:\n"
        << server_->log();
    proc::Result deleted = server_->subcommand({"delete", "-d", "duplex"});
    EXPECT_EQ(deleted.status, 0) << "delete did not answer:\n" << text(deleted) << server_->log();
    unfinished.join();
    ASSERT_TRUE(server_->running()) << server_->log();
    proc::Result status = server_->ipptool(server_->printer_uri("plain"),
                                           apptest::ipp_test("Get-Printer-Attributes", "  STATUS successful-ok\n"));
    EXPECT_EQ(status.status, 0) << "the server does not answer after the delete:\n" << text(status);
    EXPECT_NE(send_from_peer(duplex_port, 0), 0) << "the deleted printer's raw port still takes connections";
    ASSERT_EQ(send_from_peer(plain_port, 0), 0) << "the raw port of printer 1 refused the peer";
    EXPECT_TRUE(wait_for([&] { return server_->jobs("plain").size() == 2; }, 30)) << server_->log();
    EXPECT_TRUE(server_->running()) << server_->log();
}

// The raw socket ports listen where the server listens.  A stream made by
// printing a PDF is sent to printer 1's raw port, from the peer and from
// this host's loopback: a server on loopback (the default) refuses the
// peer, and one on this host's network address refuses loopback and
// prints the peer's stream as it was sent.
TEST_F(AppNetwork, RawSocketListensWhereTheServerDoes)
{
    struct Row {
        const char *listen;  // listen-hostname; "" for this host's network address
        bool peer_prints, loopback_prints;
    };
    const Row rows[] = {
        {"127.0.0.1", false, true},
        {"", true, false},
    };
    std::vector<uint8_t> stream;
    for (const Row &row : rows) {
        std::string listen = *row.listen ? row.listen : net_->address();
        SCOPED_TRACE("listening on " + listen);
        server_.reset();
        server_ = std::make_unique<AppServer>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name(), std::vector<std::string>{},
            std::vector<std::string>{"server-options=no-tls,raw-socket", "listen-hostname=" + listen});
        ASSERT_TRUE(server_->running()) << server_->trouble();
        std::string why;
        ASSERT_TRUE(server_->add_printer("plain", "oakt", why)) << why;
        if (stream.empty()) {
            std::string pdf = server_->dir() + "/pages.pdf";
            cupsenv::make_pdf("pages.ps", pdf);
            apptest::JobResult job = server_->print("plain", pdf, "application/pdf", {}, why);
            ASSERT_EQ(job.state, "completed") << why << server_->log();
            stream = job.output;
            std::filesystem::remove_all(server_->output_dir("plain"));
            std::filesystem::create_directories(server_->output_dir("plain"));
            apptest::give_to_server(server_->output_dir("plain"));
        }
        std::string file = server_->dir() + "/stream.oakt";
        std::string bytes(stream.begin(), stream.end());
        cupsenv::write_text(file, bytes);
        // Sends the stream to printer 1's raw port at an address, from the
        // peer or from here; bash's status (0 when it connected and wrote).
        auto send = [&](bool from_peer, const std::string &address) {
            std::vector<std::string> args = {"-c", "exec 3>/dev/tcp/" + address + "/9100 && cat '" + file + "' >&3"};
            return (from_peer ? net_->on_peer("bash", args) : net_->here("bash", args)).status;
        };
        int printed = 0;
        for (bool from_peer : {true, false}) {
            SCOPED_TRACE(from_peer ? "from the peer" : "from loopback");
            bool prints = from_peer ? row.peer_prints : row.loopback_prints;
            int sent = send(from_peer, from_peer ? net_->address() : "127.0.0.1");
            if (!prints) {
                EXPECT_NE(sent, 0) << "the raw port took a connection where the server does not listen";
                continue;
            }
            ASSERT_EQ(sent, 0) << "the raw port refused where the server listens:\n" << server_->log();
            printed++;
            std::vector<std::vector<uint8_t>> outputs;
            EXPECT_TRUE(wait_for(
                [&] {
                    outputs = server_->settled_outputs("plain");
                    return static_cast<int>(outputs.size()) == printed;
                },
                60))
                << server_->log();
            for (const auto &output : outputs)
                EXPECT_TRUE(output == stream) << "the printer got another stream than the one sent";
        }
        EXPECT_TRUE(server_->running()) << server_->log();
    }
}

// The web page's Add Printer lists a printer on the peer that it finds by
// DNS-SD, with the device ID of its TXT record.  The printer then goes away
// and comes back with another TXT record while the server runs on, and a
// second listing finds it as it is now.  The first listing's TXT queries
// end with it: their late answers would be written into freed memory.
TEST_F(AppNetwork, ListedPrinterChangesItsTxtRecord)
{
    ASSERT_NO_FATAL_FAILURE(start(false, false));
    std::string name = "OAKT-" + std::to_string(getpid());
    // Publishes the printer from the peer with a model until ended.
    struct Publisher {
        std::thread thread;
        std::string pid_file;
    };
    auto publish = [&](const std::string &model, const std::string &tag) {
        Publisher p;
        p.pid_file = server_->dir() + "/publisher-" + tag + ".pid";
        std::string command = "avahi-publish -s '" + name +
                              "' _pdl-datastream._tcp 9100 usb_MFG=Veldran 'usb_MDL=" + model +
                              "' usb_CMD=OAKT & echo $! > '" + p.pid_file + "'; wait";
        p.thread = std::thread([this, command] { net_->on_peer("bash", {"-c", command}, 300000); });
        return p;
    };
    auto end = [&](Publisher &p) {
        EXPECT_TRUE(wait_for([&] { return !cupsenv::read_text(p.pid_file).empty(); }, 30));
        std::string pid = cupsenv::read_text(p.pid_file);
        pid.erase(pid.find_last_not_of(" \n") + 1);
        net_->on_peer("kill", {pid});
        p.thread.join();
    };
    // The device ID the Add Printer page lists for the printer, "" when none.
    auto listed = [&] {
        int status = 0;
        std::string page = server_->web("/addprinter", status);
        std::smatch m;
        std::regex id("dnssd://" + name + R"([^|"]*\|([^"]*))");
        return status == 200 && std::regex_search(page, m, id) ? std::string(m[1]) : std::string();
    };
    auto seen_here = [&](const std::string &model) {
        return wait_for(
            [&] {
                for (const Service &s : net_->browse_here("_pdl-datastream._tcp"))
                    if (s.name == name && s.txt.count("usb_MDL") && s.txt.at("usb_MDL") == model)
                        return true;
                return false;
            },
            seconds_to_be_seen);
    };

    Publisher first = publish("OAKT Printer", "first");
    ASSERT_TRUE(seen_here("OAKT Printer")) << net_->logs();
    EXPECT_NE(listed().find("MDL:OAKT Printer;"), std::string::npos) << server_->log();
    end(first);
    Publisher second = publish("OAKT Duplex Printer", "second");
    EXPECT_TRUE(seen_here("OAKT Duplex Printer")) << net_->logs();
    EXPECT_TRUE(server_->running()) << server_->log();
    EXPECT_NE(listed().find("MDL:OAKT Duplex Printer;"), std::string::npos) << server_->log();
    end(second);
    EXPECT_TRUE(server_->running()) << server_->log();
}

// A network printer found with DNS-SD: "devices" lists it, "add -m auto"
// takes the two-sided model from the device ID in its TXT record (it has no
// SNMP to ask), and a PDF reaches it as a stream that decodes.
TEST_F(AppNetwork, FoundNetworkPrinterAddsItself)
{
    apptest::PrinterListener printer(apptest::PrinterListener::Behaviour::Capture, net_->address());
    ASSERT_GT(printer.port(), 0);
    std::string why, name = "OAKT-" + std::to_string(getpid());
    ASSERT_TRUE(net_->publish(
        name, "_pdl-datastream._tcp", printer.port(),
        {"usb_MFG=Veldran", "usb_MDL=OAKT Duplex Printer", "usb_CMD=OAKT", "ty=Veldran OAKT Duplex Printer"}, why))
        << why;
    printers_.clear();
    ASSERT_NO_FATAL_FAILURE(start(false, false));

    std::string uri = "dnssd://" + name + "._pdl-datastream._tcp.local/";
    proc::Result devices = server_->subcommand({"devices"});
    EXPECT_EQ(devices.status, 0) << text(devices);
    EXPECT_NE(text(devices).find(uri), std::string::npos) << "devices does not list " << uri << ":\n" << text(devices);

    ASSERT_TRUE(server_->add_printer_on("found", "auto", uri, why)) << why << server_->log();
    std::string test = "{\n  OPERATION Get-Printer-Attributes\n  GROUP operation-attributes-tag\n"
                       "  ATTR charset attributes-charset utf-8\n"
                       "  ATTR naturalLanguage attributes-natural-language en\n"
                       "  ATTR uri printer-uri $uri\n  STATUS successful-ok\n"
                       "  EXPECT printer-make-and-model WITH-VALUE \"Veldran OAKT Duplex Printer\"\n}\n";
    proc::Result model = server_->ipptool(server_->printer_uri("found"), test);
    EXPECT_EQ(model.status, 0) << "-m auto did not pick the two-sided model:\n" << text(model);

    std::string pdf = server_->dir() + "/pages.pdf";
    cupsenv::make_pdf("pages.ps", pdf);
    int id = server_->submit("found", pdf, "application/pdf", {}, why, "found-job");
    ASSERT_GT(id, 0) << why;
    EXPECT_TRUE(wait_for([&] { return server_->job_state("found", id) == "completed"; }, 120)) << server_->log();
    // The add opened the device once to ask for its ID; the job's stream
    // is the connection that brought data.
    std::vector<uint8_t> stream;
    EXPECT_TRUE(wait_for(
        [&] {
            for (int n = 0; n < printer.connections(); n++)
                if (printer.ended(n) && !printer.received(n).empty())
                    stream = printer.received(n);
            return !stream.empty();
        },
        60));
    cupsenv::Printed printed = cupsenv::decode_stream(stream);
    EXPECT_TRUE(printed.problems.empty()) << (printed.problems.empty() ? "" : printed.problems.front());
    EXPECT_EQ(printed.pages.size(), 3u);
    EXPECT_TRUE(server_->running()) << server_->log();
}

}  // namespace
