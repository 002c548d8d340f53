// What both filters promise for bad input and for faults around them: one
// table, every row run through veldprint and veldprintd as real processes.
//
// Every row holds these promises: no death by a signal (except SIGPIPE when
// the printer's end of the pipe is gone, which is the default CUPS expects),
// no hang, an ERROR line for every refusal, status 0 only when every
// accepted page went out complete, and output that is either empty or a run
// of complete documents.  docs/hardening.md has the same table for users.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "../process/common.h"

using namespace testing_filters;

namespace {

using fixture::Page;
using fixture::Pattern;

// A scratch file with the given contents, for PPDs and raster files.
std::string scratch_file(const std::string &name, const std::string &contents)
{
    std::string path = ::testing::TempDir() + "hardening-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

std::vector<uint8_t> raster(const std::vector<Page> &pages, cups_mode_t mode = CUPS_RASTER_WRITE)
{
    return fixture::raster_bytes(pages, mode);
}

Page text_page(unsigned w = 200, unsigned h = 120)
{
    return fixture::make_page(w, h, Pattern::Text);
}

// A page whose header is changed after it was made.
Page changed(Page page, const std::function<void(cups_page_header2_t &)> &change)
{
    change(page.header);
    return page;
}

// A page of 500 rows of which only the first `rows`, all black, reach the
// filter.  A white row follows them in the raster because libcups'
// compressing writer holds back the last row it was given until the next
// one differs: that row never arrives.
Page cut_short(unsigned rows)
{
    Page page = fixture::make_page(64, 500, Pattern::Black);
    page.rows.resize(page.header.cupsBytesPerLine * (rows + 1));
    std::fill(page.rows.end() - page.header.cupsBytesPerLine, page.rows.end(), 0);
    return page;
}

// Changes the pixel depth and the bytes per line that go with it.
std::function<void(cups_page_header2_t &)> bits_per_pixel(unsigned bits)
{
    return [bits](cups_page_header2_t &h) {
        h.cupsBitsPerPixel = bits;
        h.cupsBitsPerColor = bits == 24 ? 8 : bits;
        h.cupsBytesPerLine = (h.cupsWidth * bits + 7) / 8;
    };
}

std::vector<uint8_t> bytes_of(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row of the table: how the job is run and what both filters promise.
struct Row {
    const char *name;
    std::function<proc::Options()> options;
    int status;         // exit status
    const char *error;  // text of the one ERROR line, or null for none
    int documents;      // complete documents in the output; -1 when not captured
    int signal = 0;     // signal that ends it, 0 for a normal exit
    bool needs_address_limit = false;
    // Documents from the program that sends two-sided pages in pairs, where
    // a held page goes out with its blank page; -1 when the same.
    int paired_documents = -1;
    // Further checks of the output, for rows that promise more.
    std::function<void(const std::vector<uint8_t> &out)> output_check = nullptr;
};

// Test names and failure messages show a row by its name.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

// Rows of a page in the output: first `black` rows all black, then white.
std::function<void(const std::vector<uint8_t> &)> black_rows_then_white(unsigned black)
{
    return [black](const std::vector<uint8_t> &out) {
        oakt::Stream s = oakt::parse(out.data(), out.size());
        ASSERT_EQ(s.docs.size(), 1u);
        oakt::Bitmap page;
        std::string err;
        ASSERT_TRUE(oakt::render_page(s.docs[0], page, err)) << err;
        size_t bpl = (page.width + 7) / 8;
        for (uint32_t y = 0; y < page.height; y++)
            for (size_t x = 0; x < bpl; x++)
                ASSERT_EQ(page.bits[y * bpl + x], y < black ? 0xFF : 0x00) << "row " << y << " byte " << x;
    };
}

const char *const NoPages = "No pages were found.";
const char *const Usage = "job-id user title copies options [file]";
const char *const NoPpd = "The PPD file could not be opened.";
const char *const NotOneBit = "Page 1 cannot be printed: the raster has more or less than 1 bit per pixel.";

// Stores a raw 32-bit value in a header field of enum type, which may hold
// values the enum lacks when the raster comes from elsewhere.
template <typename Field>
void set_raw(Field &field, unsigned value)
{
    static_assert(sizeof field == sizeof value, "a 32-bit header field");
    memcpy(&field, &value, sizeof value);
}

// Yes/no and enum fields with values their types do not have (libcups
// itself refuses an unknown colour space, so that one is left alone).
void flags_out_of_range(cups_page_header2_t &h)
{
    set_raw(h.Duplex, 7);
    set_raw(h.Tumble, 0xFFFF0000u);
    set_raw(h.MirrorPrint, 5);
    set_raw(h.ManualFeed, 0x80000000u);
    set_raw(h.Orientation, 99);
    set_raw(h.cupsColorOrder, 1000);
}

// Options of a job with the PPD variable changed.
std::function<proc::Options()> with_ppd(const std::function<std::string()> &path)
{
    return [path] {
        proc::Options o = job(raster({text_page()}));
        o.setenv = {{"PPD", path()}, {"LC_ALL", "C"}};
        return o;
    };
}

// Options of a job with other arguments.
std::function<proc::Options()> with_args(std::vector<std::string> args)
{
    return [args] {
        proc::Options o = job(raster({text_page()}));
        o.args = args;
        return o;
    };
}

// Options of a job on raster bytes.
std::function<proc::Options()> on(std::function<std::vector<uint8_t>()> bytes)
{
    return [bytes] { return job(bytes()); };
}

// Options of a one-page job whose header is changed.
std::function<proc::Options()> one_page(const std::function<void(cups_page_header2_t &)> &change)
{
    return on([change] { return raster({changed(text_page(), change)}); });
}

// A page-1 refusal as the filters print it.
std::string refused(const char *reason)
{
    return std::string("Page 1 cannot be printed: ") + reason + ".";
}

// Keeps the reason strings alive for the table's const char pointers.
const std::string NoWidth = refused("the page width is 0");
const std::string TooWide = refused("the page width is too large");
const std::string TooLarge = refused("the page image is too large");
const std::string LineMismatch = refused("the bytes per line do not match the page width");
const std::string ZeroRes = refused("the resolution is 0");
const std::string BadRes = refused("the resolution is out of range");
const std::string NoPrintable = refused("the resolution leaves no printable width");

std::vector<Row> rows()
{
    return {
        // Input that is no raster at all.
        {"EmptyInput", on([] { return std::vector<uint8_t>(); }), 1, NoPages, 0},
        {"GarbageInsteadOfRaster", on([] { return bytes_of(std::string(4096, 'x') + "%!PS-Adobe-3.0\nshowpage\n"); }),
         1, NoPages, 0},
        {"HeaderCutShort", on([] {
             std::vector<uint8_t> r = raster({text_page()});
             r.resize(4 + 100);
             return r;
         }),
         1, NoPages, 0},
        {"RasterFileIsADirectory",
         [] {
             proc::Options o = job({});
             o.args = proc::filter_args("/");
             return o;
         },
         1, NoPages, 0},
        // Rows that never come: the page is finished white below them.
        {"RowsCutShortPlain", on([] { return raster({cut_short(10)}); }), 0, nullptr, 1, 0, false, -1,
         black_rows_then_white(10)},
        {"RowsCutShortCompressed", on([] { return raster({cut_short(10)}, CUPS_RASTER_WRITE_COMPRESSED); }), 0, nullptr,
         1, 0, false, -1, black_rows_then_white(10)},
        // Pixel depths: libcups itself refuses 0, the filters refuse the rest.
        {"BitsPerPixel0", one_page([](cups_page_header2_t &h) { h.cupsBitsPerPixel = h.cupsBitsPerColor = 0; }), 1,
         NoPages, 0},
        {"BitsPerPixel2", one_page(bits_per_pixel(2)), 1, NotOneBit, 0},
        {"BitsPerPixel8", one_page(bits_per_pixel(8)), 1, NotOneBit, 0},
        {"BitsPerPixel24", one_page(bits_per_pixel(24)), 1, NotOneBit, 0},
        {"BitsPerPixel8WithOneBitRows", one_page([](cups_page_header2_t &h) { h.cupsBitsPerPixel = 8; }), 1, NotOneBit,
         0},
        // Row sizes and page sizes the arithmetic cannot trust.
        {"BytesPerLineLarger", one_page([](cups_page_header2_t &h) { h.cupsBytesPerLine += 1; }), 1,
         LineMismatch.c_str(), 0},
        {"BytesPerLineSmaller", one_page([](cups_page_header2_t &h) { h.cupsBytesPerLine -= 1; }), 1,
         LineMismatch.c_str(), 0},
        {"Width0", one_page([](cups_page_header2_t &h) { h.cupsWidth = 0; }), 1, NoWidth.c_str(), 0},
        {"Width0BytesPerLine0", one_page([](cups_page_header2_t &h) { h.cupsWidth = h.cupsBytesPerLine = 0; }), 1,
         NoPages, 0},
        {"Height0", one_page([](cups_page_header2_t &h) { h.cupsHeight = 0; }), 1, NoPages, 0},
        {"Width2To31", one_page([](cups_page_header2_t &h) {
             h.cupsWidth = 1u << 31;
             h.cupsBytesPerLine = 1u << 28;
         }),
         1, TooWide.c_str(), 0},
        {"WidthTimesHeightOver32Bits", one_page([](cups_page_header2_t &h) {
             h.cupsWidth = 1u << 20;
             h.cupsBytesPerLine = 1u << 17;
             h.cupsHeight = 1u << 16;
         }),
         1, TooLarge.c_str(), 0},
        // 16 million rows announced, 10 sent: the page is cut to the
        // printable length, the missing rows white.
        {"HugeHeightFewRows", on([] {
             Page p = cut_short(10);
             p.header.cupsHeight = 1u << 24;
             return raster({p});
         }),
         0, nullptr, 1, 0, false, -1, black_rows_then_white(10)},
        // Resolutions.
        {"XResolution0", one_page([](cups_page_header2_t &h) { h.HWResolution[0] = 0; }), 1, ZeroRes.c_str(), 0},
        {"YResolution0", one_page([](cups_page_header2_t &h) { h.HWResolution[1] = 0; }), 1, ZeroRes.c_str(), 0},
        {"ResolutionAbsurd", one_page([](cups_page_header2_t &h) {
             h.HWResolution[0] = 0xFFFFFFFFu;
             h.HWResolution[1] = 0x80000000u;
         }),
         1, BadRes.c_str(), 0},
        {"ResolutionJustOverTheLimit", one_page([](cups_page_header2_t &h) { h.HWResolution[1] = 10001; }), 1,
         BadRes.c_str(), 0},
        {"ResolutionLeavesNoPrintableWidth",
         on([] { return raster({fixture::make_page(4800, 16, Pattern::Black, 16, 1200)}); }), 1, NoPrintable.c_str(),
         0},
        // Any non-zero Duplex means two-sided: both pages go out, as a pair.
        {"HeaderFlagsOutOfRange", on([] {
             return raster({changed(text_page(), flags_out_of_range), changed(text_page(), flags_out_of_range)});
         }),
         0, nullptr, 2},
        // A good page 1, then trouble.
        {"Page2OfAnotherSize", on([] {
             return raster({text_page(), text_page(640, 48)});
         }),
         0, nullptr, 2},
        {"Page2Invalid", on([] {
             return raster({text_page(), changed(text_page(), bits_per_pixel(8))});
         }),
         1, "Page 2 cannot be printed: the raster has more or less than 1 bit per pixel.", 1},
        // libcups refuses a header of height 0 and so ends the stream there.
        {"Page2HeaderRefusedByLibcups", on([] {
             return raster({text_page(), changed(text_page(), [](auto &h) { h.cupsHeight = 0; })});
         }),
         0, nullptr, 1},
        {"GarbageAfterLastPage", on([] { return join(raster({text_page()}), bytes_of(std::string(3000, 'z'))); }), 0,
         nullptr, 1},
        // The PPD.
        {"PpdUnset",
         [] {
             proc::Options o = job(raster({text_page()}));
             o.setenv = {{"LC_ALL", "C"}};
             o.unsetenv.push_back("PPD");
             return o;
         },
         1, NoPpd, 0},
        {"PpdMissing", with_ppd([] { return std::string("/nonexistent/printer.ppd"); }), 1, NoPpd, 0},
        {"PpdEmpty", with_ppd([] { return scratch_file("empty.ppd", ""); }), 1, NoPpd, 0},
        {"PpdGarbage", with_ppd([] { return scratch_file("garbage.ppd", std::string(2000, '\x01') + "\n*%"); }), 1,
         NoPpd, 0},
        // Arguments.
        {"NoArguments", with_args({}), 1, Usage, 0},
        {"FourArguments", with_args({"1", "user", "title", "1"}), 1, Usage, 0},
        {"SevenArguments", with_args({"1", "user", "title", "1", "", "file", "extra"}), 1, Usage, 0},
        {"RasterFileMissing", with_args(proc::filter_args("/nonexistent/job.ras")), 1, "Unable to open raster file", 0},
        // The printer's side.
        {"StdoutIsDevFull",
         [] {
             proc::Options o = job(raster({text_page()}));
             o.stdout_file = "/dev/full";
             return o;
         },
         1, "Unable to write print data", -1},
        {"StdoutReaderGone",
         [] {
             proc::Options o = job(raster({text_page()}));
             o.close_stdout_early = true;
             return o;
         },
         -1, nullptr, -1, SIGPIPE},
        // Cancellation.
        {"SigtermWhileWaitingForTheFirstByte",
         [] {
             proc::Options o = job({});
             o.hold_input_open = true;
             o.sigterm_when_input_waits = true;
             return o;
         },
         1, NoPages, 0},
        {"SigtermDuringThePauseAfterAMissingFile",
         [] {
             proc::Options o = job({});
             o.args = proc::filter_args("/nonexistent/job.ras");
             o.sigterm_after_ms = 300;
             return o;
         },
         1, "Unable to open raster file: No such file or directory", 0},
        {"SigtermWhileWaitingForPage2",
         [] {
             proc::Options o = job(raster({text_page()}));
             o.hold_input_open = true;
             o.sigterm_when = "Finished page 1.";
             return o;
         },
         0, nullptr, 1},
        {"SigtermInTheMiddleOfAPage",
         [] {
             // 300 of 5000 rows, then the signal, then the rest and a page 2.
             Page page = fixture::make_page(64, 5000, Pattern::Black);
             Page first_rows = page;
             first_rows.rows.resize(300 * page.header.cupsBytesPerLine);
             std::vector<uint8_t> all = raster({page, text_page()});
             auto part = all.begin() + (long)raster({first_rows}).size();
             proc::Options o = job(std::vector<uint8_t>(all.begin(), part));
             o.hold_input_open = true;
             o.sigterm_when = "Printing page 1, 5% complete.";
             o.input_after_sigterm.assign(part, all.end());
             return o;
         },
         0, nullptr, 1},
        {"FileSizeLimitReached",
         [] {
             proc::Options o = job(raster({fixture::make_page(2000, 2000, Pattern::Noise)}));
             o.stdout_file = scratch_file("limited.out", "");
             o.file_size_limit = 100 * 1024;
             return o;
         },
         1, "Unable to write print data: File too large", -1},
        // Memory: a page whose whole image (512 MiB) is twice the address
        // space allowed prints all the same, one band at a time.
        {"PageImageLargerThanTheAddressSpace",
         [] {
             Page huge = cut_short(2);
             huge.header = fixture::make_header(65536, 65536);
             huge.rows.assign(huge.header.cupsBytesPerLine * 2, 0);
             proc::Options o = job(raster({text_page(), huge}));
             o.address_space_limit = 256u << 20;
             return o;
         },
         0, nullptr, 2, 0, true},
        // Two-sided jobs whose second page ends the job: the first page was
        // announced, so it goes out, behind its blank page where pages go in
        // pairs, before the job fails.
        {"TwoSidedPage2NotOneBit",
         [] {
             Page first = text_page(), second = changed(text_page(), bits_per_pixel(8));
             first.header.Duplex = second.header.Duplex = CUPS_TRUE;
             return job(raster({first, second}));
         },
         1, "Page 2 cannot be printed: the raster has more or less than 1 bit per pixel.", 1, 0, false, 2},
        {"TwoSidedPage2ResolutionZero",
         [] {
             Page first = text_page(),
                  second = changed(text_page(), [](cups_page_header2_t &h) { h.HWResolution[1] = 0; });
             first.header.Duplex = second.header.Duplex = CUPS_TRUE;
             return job(raster({first, second}));
         },
         1, "Page 2 cannot be printed: the resolution is 0.", 1, 0, false, 2},
        {"TwoSidedPage2LargerThanTheAddressSpace",
         [] {
             Page first = text_page(), huge = cut_short(2);
             huge.header = fixture::make_header(65536, 65536);
             huge.rows.assign(huge.header.cupsBytesPerLine * 2, 0);
             first.header.Duplex = huge.header.Duplex = CUPS_TRUE;
             proc::Options o = job(raster({first, huge}));
             o.address_space_limit = 256u << 20;
             return o;
         },
         0, nullptr, 2, 0, true},
    };
}

// The promises every row keeps, then the row's own.
void check_row(const char *program, const Row &row, const proc::Result &r)
{
    SCOPED_TRACE("stderr:\n" + r.err);
    ASSERT_FALSE(r.timed_out) << "the filter hung";
    ASSERT_EQ(r.signal, row.signal) << "ended by signal " << r.signal;
    if (row.signal)
        return;  // its output went nowhere
    EXPECT_EQ(r.status, row.status);
    if (r.status == 0) {
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos);
    }

    std::vector<std::string> errors = lines_with(r.err, "ERROR:");
    if (row.error) {
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find(row.error), std::string::npos) << errors[0];
    } else {
        EXPECT_TRUE(errors.empty()) << errors[0];
    }
    if (r.status != 0) {
        EXPECT_FALSE(errors.empty()) << "a failed job must say why";
    }

    if (row.documents < 0)
        return;  // standard output was not ours to read
    if (!r.out.empty()) {
        std::vector<std::string> problems = oakt::check(r.out.data(), r.out.size(), true);
        EXPECT_TRUE(problems.empty()) << problems[0];
    }
    size_t docs = oakt::parse(r.out.data(), r.out.size()).docs.size();
    bool paired = std::string(program) == "veldprintd";
    EXPECT_EQ(docs, (size_t)(paired && row.paired_documents >= 0 ? row.paired_documents : row.documents));
    if (r.status == 0) {
        EXPECT_EQ(docs, lines_with(r.err, "PAGE:").size()) << "an accepted page did not go out";
    }
    if (row.output_check)
        row.output_check(r.out);
}

class BadInput : public ::testing::TestWithParam<std::tuple<const char *, Row>> {};

TEST_P(BadInput, KeepsItsPromises)
{
    const char *program = std::get<0>(GetParam());
    const Row &row = std::get<1>(GetParam());
    if (row.needs_address_limit && sanitized_build())
        GTEST_SKIP() << "RLIMIT_AS cannot be tested under AddressSanitizer, which maps terabytes of shadow memory";
    proc::Result r = run_filter(program, row.options());
    if (r.wait_unobservable)
        GTEST_SKIP() << "/proc/PID/syscall does not show where the filter waits";
    check_row(program, row, r);
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput,
                         ::testing::Combine(::testing::Values("veldprint", "veldprintd"), ::testing::ValuesIn(rows())),
                         [](const ::testing::TestParamInfo<BadInput::ParamType> &info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
