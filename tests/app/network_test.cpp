// The printer application on a network: what it advertises with DNS-SD and
// where, seen from another host through a real avahi-daemon; printing at the
// advertised address from there; a network printer found with DNS-SD and
// added with "-m auto".  Each test runs in a network of its own (see
// private_network.h): root only, skipped with the reason otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
    std::vector<Service> wait_on_peer(const std::string &type, const std::set<std::string> &expected)
    {
        std::vector<Service> seen;
        wait_for(
            [&] {
                seen = from_this_host(net_->browse_on_peer(type));
                return names(seen) == expected;
            },
            seconds_to_be_seen);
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
        }
        server_.reset();
        // A server that stops withdraws its printers.
        std::vector<Service> left = wait_on_peer("_ipp._tcp", {});
        EXPECT_TRUE(left.empty()) << "still advertised after the server stopped: " << describe(left);
    }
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
