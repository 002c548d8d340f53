#include <algorithm>
// The filter frame as CUPS sees it: arguments, PPD, status lines, progress,
// short rasters, cancellation and memory, for both programs.
#include <gtest/gtest.h>

#include "common.h"

using namespace testing_filters;

namespace {

const char *const Programs[] = {"veldprint", "veldprintd"};

std::vector<uint8_t> raster(const std::vector<fixture::Page> &pages)
{
    return fixture::raster_bytes(pages);
}

fixture::Page small_page(unsigned seed, unsigned h = 300)
{
    return fixture::make_page(1000, h, fixture::Pattern::Marks, 600, 600, seed);
}

// Start-up failures: the exact lines CUPS gets, status 1, nothing printed.
TEST(Frame, StartUpFailures)
{
    std::string garbage_ppd = testing::TempDir() + "/garbage.ppd";
    fixture::write_file(garbage_ppd, {'n', 'o', 't', ' ', 'a', ' ', 'P', 'P', 'D', '\n'});
    std::string empty_ppd = testing::TempDir() + "/empty.ppd";
    fixture::write_file(empty_ppd, {});
    const std::string usage = "ERROR: rastertoveldran job-id user title copies options [file]\n";
    const std::string no_ppd = "ERROR: The PPD file could not be opened.\n";
    const std::string ppd = minimal_ppd();  // outlives the cases that point into it
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *ppd;  // null: PPD unset
        std::string err;
    } cases[] = {
        {"four arguments", {"1", "u", "t", "1"}, ppd.c_str(), usage},
        {"seven arguments", {"1", "u", "t", "1", "", "f", "x"}, ppd.c_str(), usage},
        {"missing raster file", proc::filter_args("/nonexistent/job.ras"), ppd.c_str(),
         "ERROR:Unable to open raster file: No such file or directory\n"},
        {"PPD unset", proc::filter_args(), nullptr, no_ppd + "DEBUG: NULL PPD file pointer on line 0.\n"},
        {"PPD missing", proc::filter_args(), "/nonexistent.ppd",
         no_ppd + "DEBUG: Unable to open PPD file on line 0.\n"},
        {"PPD empty", proc::filter_args(), empty_ppd.c_str(),
         no_ppd + "DEBUG: Missing PPD-Adobe-4.x header on line 0.\n"},
        {"PPD garbage", proc::filter_args(), garbage_ppd.c_str(),
         no_ppd + "DEBUG: Missing asterisk in column 1 on line 1.\n"},
    };
    for (const char *program : Programs)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(program) + ": " + c.name);
            proc::Options o = job(raster({small_page(1)}));
            o.args = c.args;
            if (c.ppd)
                o.setenv = {{"PPD", c.ppd}, {"LC_ALL", "C"}};
            else
                o.unsetenv.push_back("PPD");
            proc::Result r = run_filter(program, o);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_TRUE(r.out.empty());
        }
}

TEST(Frame, EmptyInputHasNoPages)
{
    for (const char *program : Programs) {
        proc::Result r = run_filter(program, job({}));
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_EQ(r.err, "ERROR: No pages were found.\n");
        EXPECT_TRUE(r.out.empty());
    }
}

// The page announcement carries the page's copy count; a one-row page gets
// one progress pair; then the page is finished.
TEST(Frame, StatusLinesOfAOneRowPage)
{
    fixture::Page page = small_page(1, 1);
    page.header.NumCopies = 3;
    for (const char *program : Programs) {
        proc::Result r = run_filter(program, job(raster({page})));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "PAGE: 1 3\nINFO: Starting page 1.\nINFO: Printing page 1, 0% complete.\n"
                         "ATTR: job-media-progress=0\nINFO: Finished page 1.\n")
            << program;
    }
}

// Progress every 128 rows, printed before the row is read.
TEST(Frame, ProgressLines)
{
    struct Case {
        unsigned rows;
        std::vector<unsigned> percents;
    } cases[] = {{1, {0}}, {129, {0, 99}}, {7014, {}}};
    for (unsigned p = 0; p < 7014; p += 128)
        cases[2].percents.push_back(p * 100 / 7014);
    ASSERT_EQ(cases[2].percents.size(), 55u);
    ASSERT_EQ(cases[2].percents.back(), 98u);
    for (const Case &c : cases) {
        proc::Result r =
            run_filter("veldprint", job(raster({fixture::make_page(64, c.rows, fixture::Pattern::White)})));
        ASSERT_EQ(r.status, 0);
        std::vector<std::string> info, attr;
        for (unsigned p : c.percents) {
            info.push_back("INFO: Printing page 1, " + std::to_string(p) + "% complete.");
            attr.push_back("ATTR: job-media-progress=" + std::to_string(p));
        }
        EXPECT_EQ(lines_with(r.err, "INFO: Printing"), info) << c.rows;
        EXPECT_EQ(lines_with(r.err, "ATTR:"), attr) << c.rows;
    }
}

// A raster that ends inside a page: the rows read are printed, the rest is
// white, the page is finished and the job succeeds.
TEST(Frame, RasterEndingInsideAPage)
{
    fixture::Page page = small_page(2, 600);
    fixture::Page cut = page;
    cut.rows.resize(cut.header.cupsBytesPerLine * 250);
    for (const char *program : Programs) {
        proc::Result r = run_filter(program, job(raster({cut})));
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("INFO: Finished page 1.\n"), std::string::npos);
        Output out = read_output(r.out);
        ASSERT_TRUE(out.problems.empty()) << out.problems[0];
        ASSERT_EQ(out.pages.size(), 1u);
        oakt::Bitmap want = expected_bitmap(page, 1024, 600, false);
        std::fill(want.bits.begin() + 250 * 128, want.bits.end(), 0);
        EXPECT_EQ(out.pages[0].bits, want.bits) << program;
    }
}

// A stream that breaks off in the header of page 4 ends the job normally
// after three complete pages.
TEST(Frame, StreamBreakingInsideTheFourthHeader)
{
    std::vector<uint8_t> three = raster({small_page(1), small_page(2), small_page(3)});
    std::vector<uint8_t> four = raster({small_page(1), small_page(2), small_page(3), small_page(4)});
    four.resize(three.size() + 700);
    for (const char *program : Programs) {
        proc::Result r = run_filter(program, job(four));
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_EQ(lines_with(r.err, "ERROR").size(), 0u);
        EXPECT_EQ(lines_with(r.err, "WARNING").size(), 0u);
        EXPECT_EQ(lines_with(r.err, "PAGE:").size(), 3u);
        Output out = read_output(r.out);
        EXPECT_TRUE(out.problems.empty());
        EXPECT_EQ(out.stream.docs.size(), 3u);
    }
}

// Data that is no raster header after the pages: the pages are printed and
// the job ends there, with a warning that something was left unread.
TEST(Frame, UnreadableDataAfterThePages)
{
    std::vector<uint8_t> bytes = raster({small_page(1), small_page(2)});
    bytes.insert(bytes.end(), 3000, 'z');
    for (const char *program : Programs) {
        proc::Result r = run_filter(program, job(bytes));
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_EQ(lines_with(r.err, "WARNING"),
                  std::vector<std::string>{"WARNING: The raster data after page 2 could not be read."});
        EXPECT_EQ(read_output(r.out).stream.docs.size(), 2u);
    }
}

// SIGTERM while page 3's rows are read: page 3 is finished with the rows
// read so far, no fourth page is started, the job succeeds.
TEST(Frame, CancelDuringTheThirdPage)
{
    fixture::Page third = fixture::make_page(1000, 1000, fixture::Pattern::Noise, 600, 600, 3);
    std::vector<uint8_t> all = raster({small_page(1), small_page(2), third, small_page(4)});
    std::vector<uint8_t> upto = raster({small_page(1), small_page(2), third});
    // Rows of page 3 up to row 600 are there; the rest only after the signal.
    size_t cut = upto.size() - (size_t)third.header.cupsBytesPerLine * 400;
    for (const char *program : Programs) {
        proc::Options o = job(std::vector<uint8_t>(all.begin(), all.begin() + (long)cut));
        o.sigterm_when = "INFO: Printing page 3, 51% complete.";
        o.input_after_sigterm.assign(all.begin() + (long)cut, all.end());
        proc::Result r = run_filter(program, o);
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_NE(r.err.find("INFO: Finished page 3.\n"), std::string::npos);
        EXPECT_EQ(r.err.find("PAGE: 4"), std::string::npos);
        Output out = read_output(r.out);
        ASSERT_TRUE(out.problems.empty()) << out.problems[0];
        ASSERT_EQ(out.pages.size(), 3u);
        // Rows up to row 512 or later are page 3's, every later one is white.
        oakt::Bitmap want = expected_bitmap(third, 1024, 1000, false);
        const oakt::Bitmap &got = out.pages[2];
        size_t first_white = 0;
        while (first_white < 1000 &&
               std::equal(got.bits.begin() + first_white * 128, got.bits.begin() + first_white * 128 + 128,
                          want.bits.begin() + first_white * 128))
            first_white++;
        EXPECT_GE(first_white, 512u);
        EXPECT_LE(first_white, 600u);
        EXPECT_TRUE(
            std::all_of(got.bits.begin() + first_white * 128, got.bits.end(), [](uint8_t v) { return v == 0; }));
    }
}

// SIGTERM before any header arrived: no page, status 1, no waiting on.
TEST(Frame, CancelBeforeTheFirstHeader)
{
    for (const char *program : Programs) {
        proc::Options o = job({});
        o.hold_input_open = true;
        o.sigterm_after_ms = 300;
        o.timeout_ms = 10000;
        proc::Result r = run_filter(program, o);
        EXPECT_FALSE(r.timed_out) << program;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: No pages were found.\n");
        EXPECT_TRUE(r.out.empty());
    }
}

// Page 2 would need 248 MB as a whole page image, more than the address
// space allows: the filters hold one band of it at a time, so it prints, cut
// to the printable length, white below the rows that came.
TEST(Frame, PageLargerThanTheAddressSpaceAllows)
{
    if (sanitized_build())
        GTEST_SKIP() << "RLIMIT_AS cannot be tested under AddressSanitizer";
    fixture::Page huge = small_page(2);
    huge.header = fixture::make_header(9000, 220000);  // 1128 bytes a row, 248 MB in all
    huge.rows.assign(huge.header.cupsBytesPerLine * 2, 0xFF);
    for (const char *program : Programs) {
        proc::Options o = job(raster({small_page(1), huge}));
        o.address_space_limit = 200u << 20;
        proc::Result r = run_filter(program, o);
        EXPECT_EQ(r.status, 0) << program << r.err;
        EXPECT_EQ(lines_with(r.err, "ERROR").size(), 0u);
        Output out = read_output(r.out);
        EXPECT_TRUE(out.problems.empty());
        ASSERT_EQ(out.pages.size(), 2u);
        const oakt::Bitmap &page = out.pages[1];
        EXPECT_EQ(page.height, 6872u);  // 7013 printable rows less the margin
        size_t bpl = page.width / 8;
        EXPECT_EQ(page.bits[0], 0xFF);
        EXPECT_EQ(page.bits[bpl], 0xFF);
        EXPECT_TRUE(
            std::all_of(page.bits.begin() + (long)(2 * bpl), page.bits.end(), [](uint8_t b) { return b == 0; }));
    }
}

}  // namespace
