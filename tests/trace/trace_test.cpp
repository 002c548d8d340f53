// The debug trace: off unless asked for, the page header dump and the
// clipping sizes when on, and never through a planted link.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "../process/common.h"

using namespace testing_filters;

namespace {

const char *const TraceFile = "/tmp/rastertoveldran.tmp";

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// A Letter page at 600 dpi, which is clipped, with recognisable fields.
std::vector<uint8_t> letter_page()
{
    fixture::Page p = fixture::make_page(5100, 6600, fixture::Pattern::White);
    p.header.Duplex = CUPS_TRUE;
    p.header.Tumble = CUPS_TRUE;
    p.header.NumCopies = 2;
    p.header.PageSize[0] = 612;
    p.header.PageSize[1] = 792;
    p.header.cupsCompression = 3;
    p.header.cupsMediaType = 4;
    p.header.MediaPosition = 3;
    p.header.Orientation = CUPS_ORIENT_90;
    return fixture::raster_bytes({p});
}

std::string expected_trace(const char *duplex_line)
{
    return std::string("DEBUG: StartPage...\n") + duplex_line +
           "DEBUG: HWResolution = [ 600 600 ]\n"
           "DEBUG: ImagingBoundingBox = [ 0 0 612 792 ]\n"
           "DEBUG: Margins = [ 0 0 ]\n"
           "DEBUG: ManualFeed = 0\n"
           "DEBUG: MediaPosition = 3\n"
           "DEBUG: NumCopies = 2\n"
           "DEBUG: Orientation = 1\n"
           "DEBUG: PageSize = [ 612 792 ]\n"
           "DEBUG: cupsWidth = 5100\n"
           "DEBUG: cupsHeight = 6600\n"
           "DEBUG: cupsMediaType = 4\n"
           "DEBUG: cupsBitsPerColor = 1\n"
           "DEBUG: cupsBitsPerPixel = 1\n"
           "DEBUG: cupsBytesPerLine = 638\n"
           "DEBUG: cupsColorOrder = 0\n"
           "DEBUG: cupsColorSpace = 3\n"
           "DEBUG: cupsCompression = 3\n"
           "DEBUG: MirrorPrint = 0\n"
           "DEBUG: pbm_pages = [ 5120 640 6600]\n"
           "DEBUG: clip_image = [ 4832 604 6600 --- 640 6600 ]\n";
}

class Trace : public testing::Test {
protected:
    void SetUp() override { unlink(TraceFile); }
    void TearDown() override { unlink(TraceFile); }
};

TEST_F(Trace, OffByDefault)
{
    for (const char *program : {"veldprint", "veldprintd"}) {
        proc::Result r = run_filter(program, job(letter_page()));
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(exists(TraceFile)) << program;
    }
}

TEST_F(Trace, HeaderDumpAndClipSizesAppendedPerPage)
{
    // The one-page duplex job gets a blank second page in the buffered
    // filter, which is traced like any page.
    struct Case {
        const char *program, *duplex_line;
        int pages_traced;
    } cases[] = {{"veldprint", "DEBUG: Duplex = 1\n", 1}, {"veldprintd", "DEBUG: Duplex = 1, ShotFlip = 1\n", 2}};
    for (const Case &c : cases) {
        unlink(TraceFile);
        proc::Options o = job(letter_page());
        o.setenv.push_back({"VELDPRINT_DEBUG", "1"});
        o.unsetenv.clear();
        std::string one_job;
        for (int i = 0; i < c.pages_traced; i++)
            one_job += expected_trace(c.duplex_line);
        ASSERT_EQ(run_filter(c.program, o).status, 0);
        EXPECT_EQ(slurp(TraceFile), one_job) << c.program;
        ASSERT_EQ(run_filter(c.program, o).status, 0);
        EXPECT_EQ(slurp(TraceFile), one_job + one_job);
        struct stat st;
        ASSERT_EQ(stat(TraceFile, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// A link planted at the trace path is not followed; the job is unaffected.
TEST_F(Trace, PlantedLinkIsNotFollowed)
{
    std::string victim = testing::TempDir() + "/victim";
    fixture::write_file(victim, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(symlink(victim.c_str(), TraceFile), 0);
    proc::Options o = job(letter_page());
    o.setenv.push_back({"VELDPRINT_DEBUG", "1"});
    o.unsetenv.clear();
    proc::Result r = run_filter("veldprint", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(victim), "keep");
}

// Anything at the trace path but a regular file of the filter's user (a
// FIFO nobody reads, which would block the open for good) switches the
// trace off with one warning; the job prints all the same.
TEST_F(Trace, FifoAtThePathIsRefusedWithoutBlocking)
{
    ASSERT_EQ(mkfifo(TraceFile, 0600), 0);
    for (const char *program : {"veldprint", "veldprintd"}) {
        proc::Options o = job(letter_page());
        o.setenv.push_back({"VELDPRINT_DEBUG", "1"});
        o.unsetenv.clear();
        o.timeout_ms = 10000;
        proc::Result r = run_filter(program, o);
        ASSERT_FALSE(r.timed_out) << program;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(lines_with(r.err, "WARNING:"),
                  std::vector<std::string>{"WARNING: The debug trace file /tmp/rastertoveldran.tmp is not a regular "
                                           "file of this user; the trace is off."});
        EXPECT_GE(read_output(r.out).pages.size(), 1u);
        EXPECT_FALSE(r.out.empty());
    }
}

// A file someone else planted there is not written to either.
TEST_F(Trace, FileOfAnotherUserIsNotWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the file to another user";
    fixture::write_file(TraceFile, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(chown(TraceFile, 65534, 65534), 0);
    proc::Options o = job(letter_page());
    o.setenv.push_back({"VELDPRINT_DEBUG", "1"});
    o.unsetenv.clear();
    proc::Result r = run_filter("veldprintd", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_with(r.err, "WARNING:").size(), 1u);
    EXPECT_EQ(slurp(TraceFile), "keep");
}

}  // namespace
