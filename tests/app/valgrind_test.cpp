// The printer application under valgrind, for what happens inside libpappl,
// which the sanitizer build does not instrument.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app_server.h"

namespace {

using apptest::AppServer;

// PAPPL dithers an 8-bit raster wider than the job's paper into a line
// buffer sized from the job's header: Letter sent as A4 wrote past it.  The
// overflow is inside libpappl, which the sanitizers do not instrument, so
// the server runs under valgrind; without the wider line valgrind reports
// "Invalid write" in _papplJobProcessRaster.
TEST(AppValgrind, WideEightBitRasterWritesNoWhereElse)
{
    if (cupsenv::find_tool("valgrind").empty() || getenv("VELDPRINT_SANITIZED"))
        GTEST_SKIP() << "needs valgrind and a build without sanitizers";
    std::string log = "/tmp/veldprint-valgrind-" + std::to_string(getpid()) + ".log";
    {
        AppServer server("valgrind", {"valgrind", "--log-file=" + log});
        ASSERT_TRUE(server.running()) << server.trouble();
        std::string why;
        ASSERT_TRUE(server.add_printer("simplex", "oakt", why)) << why;
        std::string letter = server.dir() + "/letter8.pwg";
        proc::Result gs = cupsenv::run_tool(
            "gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pwgraster", "-dcupsColorSpace=18",
                   "-dcupsBitsPerColor=8", "-r600", "-sPAPERSIZE=letter", "-dFIXEDMEDIA", "-dLastPage=1",
                   "-sOutputFile=" + letter, std::string(VELDPRINT_CUPS_TEST_DATA) + "/pages.ps"});
        ASSERT_EQ(gs.status, 0) << gs.err;
        apptest::JobResult job =
            server.print("simplex", letter, "image/pwg-raster", {"keyword media iso_a4_210x297mm"}, why);
        EXPECT_EQ(job.state, "completed") << why;
        EXPECT_TRUE(server.running());
    }
    std::string report = cupsenv::read_text(log);
    unlink(log.c_str());
    EXPECT_NE(report.find("ERROR SUMMARY"), std::string::npos) << report;
    EXPECT_EQ(report.find("Invalid write"), std::string::npos) << report;
    EXPECT_EQ(report.find("Invalid read"), std::string::npos) << report;
}

}  // namespace
