// ipptool's standard conformance files, ipp-2.0.test (with ipp-1.1.test)
// and ipp-everywhere.test, against both printer models.  Debian ships the
// files but not the documents they print, so Ghostscript makes them; a
// missing file would end a whole test file.  Every expectation is met but
// the few of ipp-everywhere.test the printer cannot meet, listed in
// docs/pappl-faults.md with their reasons.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <algorithm>
#include <map>
#include <memory>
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

// A printer's attributes as a client gets them: Get-Printer-Attributes for
// "all", and for the -default and -supported attributes of every job
// attribute it takes, which "all" leaves out for some (print-darkness,
// the vendor's).
using Response = std::unique_ptr<ipp_t, void (*)(ipp_t *)>;

Response get_printer_attributes(const AppServer &server, const std::string &printer,
                                const std::vector<std::string> &names)
{
    Response none(nullptr, ippDelete);
    std::unique_ptr<http_t, void (*)(http_t *)> http(
        httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr),
        httpClose);
    if (!http)
        return none;
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printer_uri(printer).c_str());
    std::vector<const char *> words;
    for (const std::string &name : names)
        words.push_back(name.c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(words.size()),
                  nullptr, words.data());
    return Response(cupsDoRequest(http.get(), request, ("/ipp/print/" + printer).c_str()), ippDelete);
}

std::vector<Response> every_attribute(const AppServer &server, const std::string &printer)
{
    std::vector<Response> responses;
    responses.push_back(get_printer_attributes(server, printer, {"all"}));
    std::vector<std::string> named;
    if (ipp_attribute_t *job =
            ippFindAttribute(responses.back().get(), "job-creation-attributes-supported", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(job); i++)
            for (const char *suffix : {"-default", "-supported"})
                named.push_back(std::string(ippGetString(job, i, nullptr)) + suffix);
    responses.push_back(get_printer_attributes(server, printer, named));
    return responses;
}

// One value of an attribute as text; a collection's members each as NAME=VALUE.
std::string value_text(ipp_attribute_t *attr, int i)
{
    char text[4096];
    switch (ippGetValueTag(attr)) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM:
        return std::to_string(ippGetInteger(attr, i));
    case IPP_TAG_BOOLEAN:
        return ippGetBoolean(attr, i) ? "true" : "false";
    case IPP_TAG_RANGE: {
        int upper = 0;
        int lower = ippGetRange(attr, i, &upper);
        return std::to_string(lower) + "-" + std::to_string(upper);
    }
    case IPP_TAG_RESOLUTION: {
        int y = 0;
        ipp_res_t units;
        int x = ippGetResolution(attr, i, &y, &units);
        return std::to_string(x) + "x" + std::to_string(y) + "/" + std::to_string(units);
    }
    case IPP_TAG_BEGIN_COLLECTION: {
        std::string members;
        ipp_t *col = ippGetCollection(attr, i);
        for (ipp_attribute_t *m = ippFirstAttribute(col); m; m = ippNextAttribute(col)) {
            ippAttributeString(m, text, sizeof text);
            members += std::string(ippGetName(m)) + "=" + text + ";";
        }
        return members;
    }
    case IPP_TAG_STRING: {
        int length = 0;
        const char *bytes = static_cast<const char *>(ippGetOctetString(attr, i, &length));
        return std::string(bytes ? bytes : "", static_cast<size_t>(length));
    }
    default: {
        const char *string = ippGetString(attr, i, nullptr);
        return string ? string : "";
    }
    }
}

// No attribute of either model lists a value twice: each is a set, and a
// client shows every value it lists (two "auto" trays in a print dialog).
TEST(AppConformance, NoAttributeListsAValueTwice)
{
    AppServer server("duplicates");
    ASSERT_TRUE(server.running()) << server.trouble();
    std::string why;
    ASSERT_TRUE(server.add_printer("simplex", "oakt", why)) << why;
    ASSERT_TRUE(server.add_printer("duplex", "oakt_duplex", why)) << why;
    for (const char *printer : {"simplex", "duplex"}) {
        SCOPED_TRACE(printer);
        int attributes = 0;
        for (const Response &response : every_attribute(server, printer)) {
            ASSERT_TRUE(response) << "Get-Printer-Attributes failed: " << cupsLastErrorString();
            ASSERT_LT(ippGetStatusCode(response.get()), IPP_STATUS_REDIRECTION_OTHER_SITE) << cupsLastErrorString();
            for (ipp_attribute_t *attr = ippFirstAttribute(response.get()); attr;
                 attr = ippNextAttribute(response.get())) {
                if (!ippGetName(attr) || ippGetGroupTag(attr) != IPP_TAG_PRINTER)
                    continue;
                attributes++;
                // The firmware lists run in parallel, one value per piece of
                // firmware: like values there are no set's duplicates.
                if (std::string(ippGetName(attr)).rfind("printer-firmware-", 0) == 0)
                    continue;
                std::map<std::string, int> seen;
                for (int i = 0; i < ippGetCount(attr); i++)
                    if (seen[value_text(attr, i)]++ == 1)
                        ADD_FAILURE() << ippGetName(attr) << " lists " << value_text(attr, i) << " twice";
            }
        }
        EXPECT_GT(attributes, 100) << "too few attributes to have checked anything";
    }
    EXPECT_TRUE(server.running()) << server.log();
}

// Every URI value of an attribute, collection members' too.
void collect_uris(ipp_attribute_t *attr, const std::string &name,
                  std::vector<std::pair<std::string, std::string>> &uris)
{
    for (int i = 0; i < ippGetCount(attr); i++) {
        if (ippGetValueTag(attr) == IPP_TAG_URI) {
            uris.emplace_back(name, ippGetString(attr, i, nullptr));
        } else if (ippGetValueTag(attr) == IPP_TAG_BEGIN_COLLECTION) {
            ipp_t *col = ippGetCollection(attr, i);
            for (ipp_attribute_t *m = ippFirstAttribute(col); m; m = ippNextAttribute(col))
                collect_uris(m, name + "." + ippGetName(m), uris);
        }
    }
}

// A GET with curl: the HTTP status, the content type and the body's file.
struct Fetched {
    int status = 0;
    std::string type, body;
};

Fetched fetch(const std::string &url, const std::string &dir)
{
    std::string body = dir + "/fetched";
    proc::Result r = cupsenv::run_tool("curl", {"-s", "-o", body, "-w", "%{http_code} %{content_type}", url});
    std::string out(r.out.begin(), r.out.end());
    Fetched f;
    f.status = atoi(out.c_str());
    f.type = out.find(' ') == std::string::npos ? "" : out.substr(out.find(' ') + 1);
    f.body = cupsenv::read_text(body);
    return f;
}

// Every link a printer advertises answers: each http URI of its attributes
// (the web page, supplies, icons: PNG images), each ipp URI with
// Get-Printer-Attributes, and each link of the printer's web page and the
// server's home page, on both models, with the log page on as the service
// has it.
TEST(AppConformance, EveryAdvertisedLinkAnswers)
{
    AppServer server("links", {}, {"server-options=no-tls,web-log"});
    ASSERT_TRUE(server.running()) << server.trouble();
    std::string why;
    ASSERT_TRUE(server.add_printer("simplex", "oakt", why)) << why;
    ASSERT_TRUE(server.add_printer("duplex", "oakt_duplex", why)) << why;
    std::set<std::string> fetched;
    for (const char *printer : {"simplex", "duplex"}) {
        SCOPED_TRACE(printer);
        std::vector<std::pair<std::string, std::string>> uris;
        for (const Response &response : every_attribute(server, printer)) {
            ASSERT_TRUE(response) << cupsLastErrorString();
            for (ipp_attribute_t *attr = ippFirstAttribute(response.get()); attr;
                 attr = ippNextAttribute(response.get()))
                if (ippGetName(attr) && ippGetGroupTag(attr) == IPP_TAG_PRINTER)
                    collect_uris(attr, ippGetName(attr), uris);
        }
        for (const char *wanted :
             {"printer-more-info", "printer-supply-info-uri", "printer-icons", "printer-uri-supported"})
            EXPECT_TRUE(std::any_of(uris.begin(), uris.end(), [&](const auto &u) { return u.first == wanted; }))
                << "the printer advertises no " << wanted;
        int icon = 0;
        for (const auto &[name, uri] : uris) {
            SCOPED_TRACE(name + " = " + uri);
            std::string scheme = uri.substr(0, uri.find(':'));
            if (scheme == "http" || scheme == "https") {
                Fetched f = fetch(uri, server.dir());
                EXPECT_EQ(f.status, 200) << name << " does not answer";
                if (name == "printer-icons") {
                    // The model's own icons, as the build drew them, smallest first.
                    static const char *const sizes[] = {"48", "128", "512"};
                    std::string model = std::string(printer) == "duplex" ? "oakt_duplex" : "oakt";
                    std::string drawn =
                        std::string(VELDPRINT_ICONS_DIR) + "/" + model + "-" + sizes[std::min(icon++, 2)] + ".png";
                    EXPECT_EQ(f.type, "image/png");
                    EXPECT_EQ(f.body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << "not a PNG image";
                    EXPECT_TRUE(f.body == cupsenv::read_text(drawn)) << "not the icon drawn for it, " << drawn;
                }
                fetched.insert(uri);
            } else if (scheme == "ipp" || scheme == "ipps") {
                proc::Result r =
                    server.ipptool(uri, apptest::ipp_test("Get-Printer-Attributes", "  STATUS successful-ok\n"));
                EXPECT_EQ(r.status, 0) << name << " does not answer:\n" << std::string(r.out.begin(), r.out.end());
                fetched.insert(uri);
            }
        }
        // The links of the printer's page and of the home page, one level deep.
        for (const std::string &page : {std::string("/"), "/" + std::string(printer) + "/"}) {
            int status = 0;
            std::string html = server.web(page, status);
            ASSERT_EQ(status, 200) << page;
            // Links of the page's own server, by path or whole.
            const std::regex href(R"re(href="(https?://(127\.0\.0\.1|localhost):)re" + std::to_string(server.port()) +
                                  R"re()?(/[^"#?]*)[^"]*")re");
            for (std::sregex_iterator it(html.begin(), html.end(), href), end; it != end; ++it) {
                std::string path = (*it)[3];
                if (!fetched.insert(server.web_url(path)).second)
                    continue;
                server.web(path, status);
                EXPECT_EQ(status, 200) << "the link " << path << " of " << page << " does not answer";
            }
        }
    }
    EXPECT_GT(fetched.size(), 10u);
    EXPECT_TRUE(fetched.count(server.web_url("/logs"))) << "the home page has no link to the log";
    EXPECT_TRUE(server.running()) << server.log();
}

}  // namespace
