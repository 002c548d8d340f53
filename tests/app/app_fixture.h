// The start every printer application test shares: a server named after the
// running test, with its printers added.
#ifndef VELDPRINT_APP_FIXTURE_H
#define VELDPRINT_APP_FIXTURE_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_server.h"

namespace apptest {

// A printer to add: its name and its driver.
using PrinterRows = std::vector<std::pair<const char *, const char *>>;

// Each printer is a name and a driver.
inline void start_server(std::unique_ptr<AppServer> &server, const PrinterRows &printers)
{
    server = std::make_unique<AppServer>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(server->running()) << server->trouble();
    std::string why;
    for (const auto &printer : printers)
        ASSERT_TRUE(server->add_printer(printer.first, printer.second, why)) << why;
}

// A suite whose every test has a server of its own with the printers the
// suite names, which must still run when the test ends.
class ServerTest : public ::testing::Test {
protected:
    explicit ServerTest(PrinterRows printers) : printers_(std::move(printers)) {}

    void SetUp() override { start_server(server_, printers_); }

    void TearDown() override
    {
        if (server_) {
            EXPECT_TRUE(server_->running()) << "the server died:\n" << server_->log();
        }
    }

    std::unique_ptr<AppServer> server_;

private:
    PrinterRows printers_;
};

}  // namespace apptest

#endif
