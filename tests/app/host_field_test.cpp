// The Host field of a request, against DNS rebinding: the server answers its
// own names only.
#include <gtest/gtest.h>

#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app_server.h"

namespace {

using apptest::AppServer;

// The names a request may give in its Host field.  The server knows the
// machine's names, those it listens on and the administrator's aliases;
// every other name is refused with 400, since a web page whose name was
// rebound to this machine's address (DNS rebinding) would otherwise read
// the server's pages and act as the browser's user.  HOSTNAME, LABEL and
// FQDN stand for the machine's host name, its first label and its fully
// qualified name; PORT for the server's port.  Any user runs these rows.
struct HostRow {
    const char *name;
    const char *host;  // the Host field; nullptr sends none
    bool accepted;
};

const HostRow host_rows[] = {
    {"LoopbackAddressWithPort", "127.0.0.1:PORT", true},
    {"LoopbackAddress", "127.0.0.1", true},
    {"AnotherIPv4Address", "192.0.2.7:PORT", true},
    {"IPv6LoopbackWithPort", "[::1]:PORT", true},
    {"IPv6LoopbackWithoutPort", "[::1]", true},
    {"Localhost", "localhost:PORT", true},
    {"LocalhostInCapitalsWithDot", "LOCALHOST.", true},
    {"HostName", "HOSTNAME:PORT", true},
    {"FirstLabelDotLocal", "LABEL.local:PORT", true},
    {"FirstLabelDotLocalWithDot", "LABEL.local.", true},
    {"FullyQualifiedName", "FQDN:PORT", true},
    {"AdministratorsAlias", "printserver.example.org:PORT", true},
    {"AdministratorsAliasInCapitals", "PrintServer.Example.Org.", true},
    {"AdministratorsShortAlias", "printserver", true},
    {"AnotherName", "evil.example:PORT", false},
    {"AnotherDotLocalName", "not-LABEL-at-all.local", false},
    {"NameStartingWithADigit", "7f000001.rebind.example", false},
    {"AddressInsideAName", "127.0.0.1.evil.example", false},
    {"LocalhostInsideAName", "localhost.evil.example", false},
    {"HostNameInsideAName", "LABEL.evil.example", false},
    {"AliasInsideAName", "printserver.example.org.evil.example", false},
    {"UnclosedIPv6Address", "[::1", false},
    {"BracketsWithoutAnAddress", "[printserver]", false},
    {"ShortIPv4Address", "127.1", false},
    {"NoHostField", nullptr, false},
};

// What a row's placeholders stand for on this machine.
std::string host_field(const char *pattern, int port)
{
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::string label(host, strcspn(host, "."));
    std::string fqdn = host;
    struct addrinfo hints = {}, *found = nullptr;
    hints.ai_flags = AI_CANONNAME;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
        if (found && found->ai_canonname)
            fqdn = found->ai_canonname;
        freeaddrinfo(found);
    }
    std::string field = pattern;
    for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
             {"HOSTNAME", host}, {"FQDN", fqdn}, {"LABEL", label}, {"PORT", std::to_string(port)}})
        for (size_t at; (at = field.find(from)) != std::string::npos;)
            field.replace(at, from.size(), to);
    return field;
}

class HostField : public ::testing::TestWithParam<HostRow> {
protected:
    static void SetUpTestSuite()
    {
        server_ = new AppServer("HostField", std::vector<std::string>{},
                                {"host-aliases=printserver.example.org,printserver"});
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    static AppServer *server_;
};

AppServer *HostField::server_ = nullptr;

TEST_P(HostField, Row)
{
    const HostRow &row = GetParam();
    ASSERT_TRUE(server_->running()) << server_->trouble();
    std::string field = row.host ? host_field(row.host, server_->port()) : "";
    // The web page and the IPP service answer through the same check.
    for (const char *path : {"/", "/ipp/print"}) {
        SCOPED_TRACE(std::string("GET ") + path + " with Host: " + field);
        int status = 0;
        server_->web(path, status, {"-H", "Host:" + (row.host ? " " + field : std::string())}, false);
        if (row.accepted) {
            EXPECT_NE(status, 400) << "the server refused its own name \"" << field << "\"";
            EXPECT_GE(status, 200);
        } else {
            EXPECT_EQ(status, 400) << "the server answered a name that is not its own";
        }
    }
    EXPECT_TRUE(server_->running()) << server_->log();
}

void PrintTo(const HostRow &row, std::ostream *os)
{
    *os << row.name;
}

INSTANTIATE_TEST_SUITE_P(Names, HostField, ::testing::ValuesIn(host_rows),
                         [](const ::testing::TestParamInfo<HostRow> &info) { return std::string(info.param.name); });

}  // namespace
