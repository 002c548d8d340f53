// The start every printer application test shares: a server named after the
// running test, with its printers added.
#ifndef VELDPRINT_APP_FIXTURE_H
#define VELDPRINT_APP_FIXTURE_H

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app_server.h"

namespace apptest {

// Each printer is a name and a driver.
inline void start_server(std::unique_ptr<AppServer> &server,
                         std::initializer_list<std::pair<const char *, const char *>> printers)
{
    server = std::make_unique<AppServer>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(server->running()) << server->trouble();
    std::string why;
    for (const auto &printer : printers)
        ASSERT_TRUE(server->add_printer(printer.first, printer.second, why)) << why;
}

}  // namespace apptest

#endif
