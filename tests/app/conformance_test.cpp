// ipptool's standard conformance files, ipp-2.0.test (with ipp-1.1.test)
// and ipp-everywhere.test, against both printer models.  Debian ships the
// files but not the documents they print, so Ghostscript makes them; a
// missing file would end a whole test file.  Every expectation is met but
// the few of ipp-everywhere.test the printer cannot meet, listed in
// docs/pappl-faults.md with their reasons.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>

#include "app_server.h"

namespace {

using apptest::AppServer;

// Expectations of ipp-everywhere.test the printer cannot meet, each with
// the test that holds it (docs/pappl-faults.md, "Conformance"): it cannot
// identify itself (a one-way stream: there is nothing true to claim), and
// PAPPL 1.3.1 has no code for page overrides.  ipp-2.0.test has none.  Any
// other failure fails.
const std::set<std::pair<std::string, std::string>> unmet_by_the_printer = {
    {"PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes", "identify-actions-default"},
    {"PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes", "identify-actions-supported"},
    {"PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes", "overrides-supported"},
};

// Runs Ghostscript; the test fails when it does.
void gs(const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"};
    all.insert(all.end(), args.begin(), args.end());
    proc::Result r = cupsenv::run_tool("gs", all);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The documents the test files print, in the folder beside them.
void make_samples(const std::string &dir)
{
    std::string ps = std::string(VELDPRINT_CUPS_TEST_DATA) + "/pages.ps";
    for (const char *size : {"a4", "letter"}) {
        std::string paper = std::string("-sPAPERSIZE=") + size;
        gs({"-sDEVICE=pdfwrite", paper, "-dFIXEDMEDIA", "-sOutputFile=" + dir + "/document-" + size + ".pdf", ps});
        gs({"-sDEVICE=ps2write", paper, "-dFIXEDMEDIA", "-sOutputFile=" + dir + "/document-" + size + ".ps", ps});
    }
    gs({"-sDEVICE=jpeg", "-r30", "-dLastPage=1", "-sOutputFile=" + dir + "/color.jpg", dir + "/document-a4.pdf"});
    gs({"-sDEVICE=jpeggray", "-r30", "-dLastPage=1", "-sOutputFile=" + dir + "/gray.jpg", dir + "/document-a4.pdf"});
    struct Type {
        const char *name, *device;
        std::vector<std::string> options;
    };
    const Type types[] = {
        {"black-1", "pwgraster", {"-dcupsColorSpace=3", "-dcupsBitsPerColor=1"}},
        {"sgray-8", "pwgraster", {"-dcupsColorSpace=18", "-dcupsBitsPerColor=8"}},
        {"srgb-8", "pwgraster", {"-dcupsColorSpace=19", "-dcupsBitsPerColor=8"}},
        {"srgb-16", "pwgraster", {"-dcupsColorSpace=19", "-dcupsBitsPerColor=16"}},
        {"cmyk-8", "pwgraster", {"-dcupsColorSpace=6", "-dcupsBitsPerColor=8"}},
    };
    for (int res : {150, 180, 300, 360, 600, 720}) {
        // Only what the printers advertise is ever sent; the rest need only exist.
        bool sent_res = res == 300 || res == 600;
        for (const Type &t : types) {
            bool sent = sent_res && (std::string(t.name) == "black-1" || std::string(t.name) == "sgray-8");
            std::string sub = dir + "/pwg-raster-samples-" + std::to_string(res) + "dpi/" + t.name;
            cupsenv::make_dir(sub);
            for (const char *doc :
                 {"document-a4", "document-letter", "onepage-a4", "onepage-letter", "color.jpg-4x6", "gray.jpg-4x6"}) {
                std::string name = std::string(doc);
                std::vector<std::string> args = {"-sDEVICE=" + std::string(t.device),
                                                 "-r" + std::to_string(sent ? res : 20)};
                args.insert(args.end(), t.options.begin(), t.options.end());
                if (name.find("onepage") == 0 || name.find("4x6") != std::string::npos || !sent)
                    args.push_back("-dLastPage=1");
                if (name.find("4x6") != std::string::npos)
                    args.insert(args.end(), {"-dDEVICEWIDTHPOINTS=288", "-dDEVICEHEIGHTPOINTS=432", "-dFIXEDMEDIA",
                                             "-dPDFFitPage"});
                std::string src =
                    dir + (name.find("letter") != std::string::npos ? "/document-letter.pdf" : "/document-a4.pdf");
                args.push_back("-sOutputFile=" + sub + "/" + name + "-" + t.name + "-" + std::to_string(res) +
                               "dpi.pwg");
                args.push_back(src);
                gs(args);
            }
        }
    }
}

// What ipptool reports as failed: each failed test with each expectation
// it missed (the attribute an EXPECTED line names, or the whole line of
// another complaint; "" when it gave none).
std::vector<std::pair<std::string, std::string>> failures(const std::string &output)
{
    std::vector<std::pair<std::string, std::string>> failed;
    std::istringstream lines(output);
    std::string line, test;
    bool noted = true;
    static const std::regex fail(R"(^\s+(.*?)\s*\[FAIL\]$)");
    static const std::regex detail(R"(^        (\S.*)$)");
    static const std::regex expected(R"(^EXPECTED: (\S+))");
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, fail)) {
            if (!noted)
                failed.emplace_back(test, "");
            test = m[1];
            noted = false;
            continue;
        }
        if (test.empty() || !std::regex_match(line, m, detail)) {
            if (!test.empty() && !noted)
                failed.emplace_back(test, "");
            test.clear();
            continue;
        }
        std::string text = m[1];
        bool plain_status = text.rfind("status-code = ", 0) == 0 && text.find("expected") == std::string::npos;
        if (text.rfind("RECEIVED:", 0) == 0 || text.rfind("GOT:", 0) == 0 || plain_status)
            continue;
        failed.emplace_back(test, std::regex_search(text, m, expected) ? std::string(m[1]) : text);
        noted = true;
    }
    if (!test.empty() && !noted)
        failed.emplace_back(test, "");
    return failed;
}

// A server configuration the suites run against, and its rounds.
struct Configuration {
    const char *name;
    std::vector<std::string> options;  // server options, in place of the tests' own
    int rounds;
};

// Both suites on both models, round after round on one server of the configuration.
void run_suites(const Configuration &c)
{
    AppServer server("conformance", {}, c.options);
    ASSERT_TRUE(server.running()) << server.trouble();
    std::string why;
    ASSERT_TRUE(server.add_printer("simplex", "oakt", why)) << why;
    ASSERT_TRUE(server.add_printer("duplex", "oakt_duplex", why)) << why;
    std::string dir = server.dir() + "/suite";
    cupsenv::make_dir(dir);
    for (const char *file : {"ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"})
        cupsenv::write_text(dir + "/" + file, cupsenv::read_text(std::string("/usr/share/cups/ipptool/") + file));
    make_samples(dir);
    // printer-up-time counts from the printer's creation and reads 0 in its
    // first second, which RFC 8011 section 4.2.5 takes for a fault.
    sleep(2);
    for (int round = 1; round <= c.rounds; round++)
        for (const char *printer : {"simplex", "duplex"})
            for (const char *file : {"ipp-2.0.test", "ipp-everywhere.test"}) {
                SCOPED_TRACE(std::string(printer) + " " + file + " round " + std::to_string(round));
                proc::Result r = cupsenv::run_tool("ipptool",
                                                   {"-I", "-t", "-T", "120", "-f", dir + "/document-a4.pdf",
                                                    server.printer_uri(printer), dir + "/" + file},
                                                   {{"LC_ALL", "C"}}, 1200000);
                std::string out(r.out.begin(), r.out.end());
                out += r.err;
                EXPECT_EQ(out.find("cannot be read"), std::string::npos) << out;
                EXPECT_NE(out.find("[PASS]"), std::string::npos) << out;
                bool everywhere = std::string(file) == "ipp-everywhere.test";
                for (const auto &failure : failures(out))
                    EXPECT_TRUE(everywhere && unmet_by_the_printer.count(failure))
                        << "failed: " << failure.first << ": " << failure.second << "\n"
                        << out;
                ASSERT_TRUE(server.running()) << server.log();
            }
}

// Five rounds on a server without TLS, then two in the service's default
// configuration, TLS on.
TEST(AppConformance, Ipp20AndIppEverywhere)
{
    // "server-options=" leaves the application's default.
    const Configuration configurations[] = {{"without TLS", {}, 5}, {"with TLS", {"server-options="}, 2}};
    for (const Configuration &c : configurations) {
        SCOPED_TRACE(c.name);
        run_suites(c);
    }
}

}  // namespace
