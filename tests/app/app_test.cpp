// The printer application end to end: ipptool sends jobs to a server of its
// own, the printer writes to a file: device, and every output is checked,
// decoded and compared with what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "app_server.h"
#include "page_settings.h"
#include "paper_sizes.h"
#include "raster_fixture.h"

namespace {

using apptest::AppServer;
using apptest::JobResult;
using apptest::Size;
using apptest::size_named;
using apptest::sizes;

// A test page as PAPPL makes the job's raster header: the media size at
// the resolution, truncated.
fixture::Page test_page(const Size &size, unsigned res, unsigned seed)
{
    unsigned w = static_cast<unsigned>(size.width) * res / 2540;
    unsigned h = static_cast<unsigned>(size.length) * res / 2540;
    fixture::Page page = fixture::make_page(w, h, fixture::Pattern::Marks, res, res, seed);
    page.header.PageSize[0] = static_cast<unsigned>(size.width * 72.0 / 2540 + 0.5);
    page.header.PageSize[1] = static_cast<unsigned>(size.length * 72.0 / 2540 + 0.5);
    return page;
}

// The same page as 8-bit grey, black 0 and white 255.
fixture::Page grey_page(const fixture::Page &mono)
{
    fixture::Page page = mono;
    cups_page_header2_t &h = page.header;
    h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = h.cupsWidth;
    h.cupsColorSpace = CUPS_CSPACE_SW;
    page.rows.assign(static_cast<size_t>(h.cupsWidth) * h.cupsHeight, 255);
    size_t mono_bpl = mono.header.cupsBytesPerLine;
    for (unsigned y = 0; y < h.cupsHeight; y++)
        for (unsigned x = 0; x < h.cupsWidth; x++)
            if ((mono.rows[y * mono_bpl + x / 8] >> (7 - x % 8)) & 1)
                page.rows[static_cast<size_t>(y) * h.cupsWidth + x] = 0;
    return page;
}

oakt::Bitmap bitmap_of(const fixture::Page &page)
{
    oakt::Bitmap b;
    b.width = page.header.cupsWidth;
    b.height = page.header.cupsHeight;
    b.bits = page.rows;
    return b;
}

// The kept size of a page by the clip rule.
veld::PageGeometry geometry_of(const cups_page_header2_t &h)
{
    veld::PageSettings s;
    s.resolution_x = static_cast<int>(h.HWResolution[0]);
    s.resolution_y = static_cast<int>(h.HWResolution[1]);
    s.width = static_cast<int>(h.cupsWidth);
    s.height = static_cast<int>(h.cupsHeight);
    s.bytes_per_line = static_cast<int>((h.cupsWidth + 7) / 8);
    return veld::page_geometry(s);
}

std::string write_raster(const AppServer &server, const std::string &name, const std::vector<fixture::Page> &pages,
                         cups_mode_t mode = CUPS_RASTER_WRITE_PWG)
{
    std::string path = server.dir() + "/" + name;
    EXPECT_TRUE(fixture::write_file(path, fixture::raster_bytes(pages, mode)));
    return path;
}

// Expects a printout of `count` valid documents.
cupsenv::Printed expect_printout(const JobResult &job, size_t count)
{
    EXPECT_EQ(job.state, "completed");
    cupsenv::Printed printed = cupsenv::decode_stream(job.output);
    EXPECT_TRUE(printed.problems.empty()) << (printed.problems.empty() ? "" : printed.problems.front());
    EXPECT_EQ(printed.stream.docs.size(), count);
    return printed;
}

// Expects a document to carry the page, clipped by the rule, mirrored when asked.
void expect_page(const cupsenv::Printed &printed, size_t doc, const fixture::Page &page, const Size &size,
                 bool mirror = false)
{
    ASSERT_LT(doc, printed.stream.docs.size());
    const oakt::Document &d = printed.stream.docs[doc];
    veld::PageGeometry g = geometry_of(page.header);
    EXPECT_EQ(d.paper, static_cast<uint32_t>(size.paper));
    EXPECT_EQ(d.resx, page.header.HWResolution[0]);
    EXPECT_EQ(d.resy, page.header.HWResolution[1]);
    EXPECT_EQ(d.width, static_cast<uint32_t>(g.kept_width));
    EXPECT_EQ(d.height, static_cast<uint32_t>(g.kept_height));
    EXPECT_TRUE(printed.pages[doc].bits == cupsenv::top_left(bitmap_of(page), d.width, d.height, mirror).bits)
        << "the decoded page differs from the page sent";
}

class App : public apptest::ServerTest {
protected:
    App() : ServerTest({{"simplex", "oakt"}, {"duplex", "oakt_duplex"}}) {}

    // Prints and expects the job to complete.
    JobResult print(const std::string &printer, const std::string &file, const std::string &format,
                    const std::vector<std::string> &attributes)
    {
        std::string why;
        JobResult job = server_->print(printer, file, format, attributes, why);
        EXPECT_GT(job.id, 0) << why;
        return job;
    }
};

// PWG raster jobs: every size at every resolution, as 1-bit and as 8-bit;
// a raster at another resolution than the job's, printed at its own, not
// at a quarter of its size; an 8-bit raster wider than the job's paper
// (Letter sent as A4: PAPPL's dither wrote past its line buffer, and the
// sanitizer build proves it no longer does).
TEST_F(App, RasterAtEverySizeAndResolution)
{
    struct Row {
        std::string name;
        const Size *size;     // the raster's page
        const char *media;    // the job's media
        unsigned res;         // the raster's resolution
        bool ask_resolution;  // the job asks for the raster's resolution
        int depth;
        unsigned mark;
        int paper;  // the paper code expected: the job's media
    };
    std::vector<Row> rows;
    for (int depth : {1, 8})
        for (const Size &size : sizes)
            for (unsigned res : {300u, 600u, 1200u})
                rows.push_back(
                    {std::string(size.pwg) + " " + std::to_string(res) + " dpi, " + std::to_string(depth) + " bit",
                     &size, size.pwg, res, true, depth, res / 100, size.paper});
    const Size &a4 = size_named("iso_a4_210x297mm");
    for (unsigned res : {300u, 1200u})
        rows.push_back({"A4 at its own " + std::to_string(res) + " dpi", &a4, a4.pwg, res, false, 1, 7, a4.paper});
    rows.push_back({"wide 8-bit: Letter sent as A4", &size_named("na_letter_8.5x11in"), a4.pwg, 600, false, 8, 4, 9});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fixture::Page page = test_page(*row.size, row.res, row.mark);
        std::string file = write_raster(*server_, "page.pwg", {row.depth == 1 ? page : grey_page(page)});
        std::vector<std::string> attributes = {std::string("keyword media ") + row.media};
        if (row.ask_resolution)
            attributes.push_back("resolution printer-resolution " + std::to_string(row.res) + "dpi");
        JobResult job = print("simplex", file, "image/pwg-raster", attributes);
        cupsenv::Printed printed = expect_printout(job, 1);
        if (row.size->paper == row.paper) {
            expect_page(printed, 0, page, *row.size);
        } else {
            ASSERT_EQ(printed.stream.docs.size(), 1u);
            EXPECT_EQ(printed.stream.docs[0].paper, static_cast<uint32_t>(row.paper));
        }
    }
}

// Each job attribute reaches its record field, as each PPD option does.
struct OptionCase {
    const char *name;
    std::vector<std::string> attributes;
    const char *printer;
    uint32_t media, density, copies, duplex, short_edge, copies_duplex;
    bool mirror;
};

TEST_F(App, EachOptionReachesItsRecordField)
{
    const char *a5 = "keyword media iso_a5_148x210mm";
    auto typed = [](const char *type) {
        return std::string("collection media-col {MEMBER keyword media-type \"") + type +
               "\" MEMBER keyword media-size-name \"iso_a5_148x210mm\"}";
    };
    const uint32_t one_sided = 0xFFFFFFFF;
    const std::vector<OptionCase> cases = {
        {"defaults", {a5}, "simplex", 0, 2, 1, 0, 0, one_sided, false},
        {"plain", {typed("stationery")}, "simplex", 0, 2, 1, 0, 0, one_sided, false},
        {"thick", {typed("stationery-heavyweight")}, "simplex", 1, 2, 1, 0, 0, one_sided, false},
        {"envelope", {typed("envelope")}, "simplex", 2, 2, 1, 0, 0, one_sided, false},
        {"labels", {typed("labels")}, "simplex", 3, 2, 1, 0, 0, one_sided, false},
        {"transparency", {typed("transparency")}, "simplex", 4, 2, 1, 0, 0, one_sided, false},
        {"recycled", {typed("com.veldran.recycled")}, "simplex", 5, 2, 1, 0, 0, one_sided, false},
        {"tracing", {typed("com.veldran.tracing")}, "simplex", 6, 2, 1, 0, 0, one_sided, false},
        {"thin", {typed("stationery-lightweight")}, "simplex", 7, 2, 1, 0, 0, one_sided, false},
        {"lightest", {a5, "integer print-darkness -100"}, "simplex", 0, 0, 1, 0, 0, one_sided, false},
        {"light", {a5, "integer print-darkness -25"}, "simplex", 0, 1, 1, 0, 0, one_sided, false},
        {"normal", {a5, "integer print-darkness 0"}, "simplex", 0, 2, 1, 0, 0, one_sided, false},
        {"dark", {a5, "integer print-darkness 25"}, "simplex", 0, 3, 1, 0, 0, one_sided, false},
        {"darkest", {a5, "integer print-darkness 100"}, "simplex", 0, 4, 1, 0, 0, one_sided, false},
        {"mirror", {a5, "boolean mirror-image true"}, "simplex", 0, 2, 1, 0, 0, one_sided, true},
        {"no mirror", {a5, "boolean mirror-image false"}, "simplex", 0, 2, 1, 0, 0, one_sided, false},
        {"one-sided model ignores sides",
         {a5, "keyword sides two-sided-long-edge"},
         "simplex",
         0,
         2,
         1,
         0,
         0,
         one_sided,
         false},
        {"long edge", {a5, "keyword sides two-sided-long-edge"}, "duplex", 0, 2, 1, 1, 0, 0, false},
        {"short edge", {a5, "keyword sides two-sided-short-edge"}, "duplex", 0, 2, 1, 1, 1, 0, false},
        {"one-sided on the duplex model", {a5, "keyword sides one-sided"}, "duplex", 0, 2, 1, 0, 0, one_sided, false},
    };
    fixture::Page page = test_page(size_named("iso_a5_148x210mm"), 300, 3);
    std::string file = write_raster(*server_, "a5.pwg", {page, page});
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(c.name);
        JobResult job = print(c.printer, file, "image/pwg-raster", c.attributes);
        cupsenv::Printed printed = expect_printout(job, 2);
        for (size_t i = 0; i < printed.stream.docs.size(); i++) {
            const oakt::Document &d = printed.stream.docs[i];
            EXPECT_EQ(d.media, c.media);
            EXPECT_EQ(d.density, c.density);
            EXPECT_EQ(d.copies, c.copies);
            EXPECT_EQ(d.copies_duplex, c.copies_duplex);
            EXPECT_EQ(d.short_edge, c.short_edge);
            // The duplex model's duplex record carries the page's own flag.
            if (std::string(c.printer) == "duplex") {
                EXPECT_EQ(d.duplex, c.duplex);
            }
            expect_page(printed, i, page, size_named("iso_a5_148x210mm"), c.mirror);
        }
    }
}

// Printer defaults saved on the server reach jobs that do not say.
TEST_F(App, SavedDefaultsReachJobs)
{
    std::string set = apptest::ipp_test("Set-Printer-Attributes", "  ATTR name requesting-user-name tester\n"
                                                                  "  GROUP printer-attributes-tag\n"
                                                                  "  ATTR boolean mirror-image-default true\n"
                                                                  "  ATTR integer printer-darkness-configured 100\n"
                                                                  "  STATUS successful-ok\n");
    proc::Result r = server_->ipptool(server_->printer_uri("simplex"), set);
    ASSERT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end());
    fixture::Page page = test_page(size_named("iso_a5_148x210mm"), 300, 5);
    std::string file = write_raster(*server_, "a5.pwg", {page});
    JobResult job = print("simplex", file, "image/pwg-raster", {"keyword media iso_a5_148x210mm"});
    cupsenv::Printed printed = expect_printout(job, 1);
    ASSERT_EQ(printed.stream.docs.size(), 1u);
    EXPECT_EQ(printed.stream.docs[0].density, 4u);
    expect_page(printed, 0, page, size_named("iso_a5_148x210mm"), true);
    // The job's own attributes still win; its darkness moves the configured one.
    job = print("simplex", file, "image/pwg-raster",
                {"keyword media iso_a5_148x210mm", "boolean mirror-image false", "integer print-darkness -50"});
    printed = expect_printout(job, 1);
    ASSERT_EQ(printed.stream.docs.size(), 1u);
    EXPECT_EQ(printed.stream.docs[0].density, 2u);
    expect_page(printed, 0, page, size_named("iso_a5_148x210mm"), false);
}

// The bytes the printer gets are the filters' bytes for the same pages and
// settings; only the time stamps differ.
TEST_F(App, SameBytesAsTheFilters)
{
    struct Model {
        const char *printer, *filter, *ppd;
        std::vector<std::string> attributes;
        unsigned duplex, tumble;
    };
    const Model models[] = {
        {"simplex", "veldprint", "veldsimp.ppd", {}, 0, 0},
        {"duplex", "veldprintd", "velddupl.ppd", {"keyword sides two-sided-short-edge"}, 1, 1},
    };
    const Size &a4 = size_named("iso_a4_210x297mm");
    for (const Model &m : models) {
        SCOPED_TRACE(m.printer);
        std::vector<fixture::Page> pages = {test_page(a4, 600, 1), test_page(a4, 600, 2), test_page(a4, 600, 3)};
        std::vector<std::string> attributes = {"keyword media iso_a4_210x297mm", "integer print-darkness 25",
                                               "boolean mirror-image true",
                                               "collection media-col {MEMBER keyword media-type \"labels\" "
                                               "MEMBER keyword media-size-name \"iso_a4_210x297mm\"}"};
        attributes.insert(attributes.end(), m.attributes.begin(), m.attributes.end());
        JobResult job = print(m.printer, write_raster(*server_, "a4.pwg", pages), "image/pwg-raster", attributes);
        // The same pages as the PPD options would have them in the raster.
        for (fixture::Page &p : pages) {
            p.header.PageSize[0] = 595;
            p.header.PageSize[1] = a4.ppd_length;
            p.header.cupsMediaType = 3;
            p.header.cupsCompression = 3;
            p.header.cupsInteger[0] = 1;
            p.header.Duplex = m.duplex ? CUPS_TRUE : CUPS_FALSE;
            p.header.Tumble = m.tumble ? CUPS_TRUE : CUPS_FALSE;
        }
        std::string ras = write_raster(*server_, "a4.ras", pages, CUPS_RASTER_WRITE);
        proc::Options options;
        options.args = proc::filter_args(ras);
        options.setenv = {{"PPD", cupsenv::built_ppd(m.ppd)}};
        proc::Result filter = proc::run(cupsenv::bin_dir() + "/" + m.filter, options);
        ASSERT_EQ(filter.status, 0) << filter.err;
        expect_printout(job, m.duplex ? 4 : 3);
        EXPECT_TRUE(apptest::without_time(job.output) == apptest::without_time(filter.out))
            << "the printer application sent other bytes than " << m.filter;
    }
}

// Two-sided jobs go out in pairs, even page first; an odd job ends on a blank page.
TEST_F(App, TwoSidedPageOrder)
{
    const Size &a5 = size_named("iso_a5_148x210mm");
    // The order the pages come out in, for one to five pages: page
    // numbers, each sheet's pair turned round, 0 for the blank page that
    // pairs an odd last page.
    const std::vector<std::vector<int>> orders = {
        {0, 1}, {2, 1}, {2, 1, 0, 3}, {2, 1, 4, 3}, {2, 1, 4, 3, 0, 5},
    };
    for (int count = 1; count <= static_cast<int>(orders.size()); count++) {
        SCOPED_TRACE(std::to_string(count) + " pages");
        std::vector<fixture::Page> pages;
        for (int i = 1; i <= count; i++)
            pages.push_back(test_page(a5, 300, static_cast<unsigned>(i)));
        JobResult job = print("duplex", write_raster(*server_, "pages.pwg", pages), "image/pwg-raster",
                              {"keyword media iso_a5_148x210mm", "keyword sides two-sided-long-edge"});
        const std::vector<int> &order = orders[static_cast<size_t>(count - 1)];
        cupsenv::Printed printed = expect_printout(job, order.size());
        for (size_t k = 0; k < order.size() && k < printed.pages.size(); k++) {
            if (order[k] == 0)
                EXPECT_TRUE(cupsenv::all_white(printed.pages[k])) << "document " << k << " is not blank";
            else
                expect_page(printed, k, pages[static_cast<size_t>(order[k] - 1)], a5);
        }
    }
}

// A PostScript document of `pages` A4 pages, page N with N marks (up to
// six) near its top-left corner, like tests/cups/pages.ps.
std::string write_marked_ps(const AppServer &server, const std::string &name, int pages)
{
    std::string ps = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages) +
                     "\n%%EndComments\n<< /PageSize [595 842] >> setpagedevice\n";
    for (int p = 1; p <= pages; p++) {
        ps += "%%Page: " + std::to_string(p) + " " + std::to_string(p) + "\n";
        for (int k = 0; k < std::min(p, 6); k++)
            ps += std::to_string(72 + 54 * k) + " 734 36 36 rectfill\n";
        ps += "/Helvetica findfont 48 scalefont setfont 72 420 moveto (Page " + std::to_string(p) + ") show showpage\n";
    }
    std::string path = server.dir() + "/" + name;
    cupsenv::write_text(path, ps + "%%EOF\n");
    return path;
}

std::vector<int> marks_of(const cupsenv::Printed &printed)
{
    std::vector<int> marks;
    for (size_t i = 0; i < printed.pages.size(); i++)
        marks.push_back(
            cupsenv::count_marks(printed.pages[i], printed.stream.docs[i].resx, printed.stream.docs[i].resy));
    return marks;
}

// PDF and PostScript are rendered by Ghostscript, a JPEG of such a page by
// PAPPL; pages in order, or in pairs on the two-sided model; copies made by
// the printer or, collated, as whole copies of the document, and a JPEG's by
// PAPPL, each page asking the printer for one.  A page without marks is
// blank.
TEST_F(App, PdfAndPostScript)
{
    std::string pdf = server_->dir() + "/pages.pdf";
    cupsenv::make_pdf("pages.ps", pdf);
    std::string jpeg = server_->dir() + "/page.jpg";
    proc::Result gs = cupsenv::run_tool("gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=jpeggray", "-r50",
                                               "-sOutputFile=" + jpeg, write_marked_ps(*server_, "one.ps", 1)});
    ASSERT_EQ(gs.status, 0) << gs.err;
    const std::map<std::string, std::string> files = {
        {"pdf", pdf}, {"ps", write_marked_ps(*server_, "pages3.ps", 3)}, {"jpeg", jpeg}};
    struct Case {
        const char *name, *printer, *file, *format;
        std::vector<std::string> attributes;
        std::vector<int> marks;
        uint32_t copies;
    };
    const std::string uncollated = "keyword multiple-document-handling separate-documents-uncollated-copies";
    const std::vector<Case> cases = {
        {"pdf", "simplex", "pdf", "application/pdf", {}, {1, 2, 3}, 1},
        {"postscript", "simplex", "ps", "application/postscript", {}, {1, 2, 3}, 1},
        {"two-sided pdf", "duplex", "pdf", "application/pdf", {"keyword sides two-sided-long-edge"}, {2, 1, 0, 3}, 1},
        {"uncollated copies", "simplex", "pdf", "application/pdf", {"integer copies 2", uncollated}, {1, 2, 3}, 2},
        {"collated copies", "simplex", "pdf", "application/pdf", {"integer copies 2"}, {1, 2, 3, 1, 2, 3}, 1},
        {"collated two-sided copies",
         "duplex",
         "pdf",
         "application/pdf",
         {"integer copies 2", "keyword sides two-sided-long-edge"},
         {2, 1, 0, 3, 2, 1, 0, 3},
         1},
        {"1200 dpi", "simplex", "pdf", "application/pdf", {"resolution printer-resolution 1200dpi"}, {1, 2, 3}, 1},
        // Filling the page, PAPPL draws the JPEG at the page's size: its marks
        // lie where the page has them.
        {"jpeg copies", "simplex", "jpeg", "image/jpeg", {"integer copies 2", "keyword print-scaling fill"}, {1, 1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JobResult job = print(c.printer, files.at(c.file), c.format, c.attributes);
        cupsenv::Printed printed = expect_printout(job, c.marks.size());
        EXPECT_EQ(marks_of(printed), c.marks);
        for (const oakt::Document &d : printed.stream.docs)
            EXPECT_EQ(d.copies, c.copies);
        for (size_t k = 0; k < printed.pages.size() && k < c.marks.size(); k++)
            EXPECT_EQ(cupsenv::all_white(printed.pages[k]), c.marks[k] == 0) << "page " << k;
    }
}

// A job cancelled while it prints ends on a complete document.
TEST_F(App, CancelledJobEndsOnACompleteDocument)
{
    for (const char *printer : {"simplex", "duplex"}) {
        SCOPED_TRACE(printer);
        std::string why, name = std::string("long-") + printer;
        int id =
            server_->submit(printer, write_marked_ps(*server_, "long.ps", 40), "application/postscript",
                            {"resolution printer-resolution 1200dpi", "keyword sides two-sided-long-edge"}, why, name);
        ASSERT_GT(id, 0) << why;
        std::string out = server_->output_dir(printer) + "/" + name + ".oakt";
        ASSERT_TRUE(apptest::wait_for([&] { return cupsenv::read_bytes(out).size() > 0; }, 120));
        std::string cancel = apptest::ipp_test("Cancel-Job", "  ATTR integer job-id " + std::to_string(id) +
                                                                 "\n  ATTR name requesting-user-name tester\n"
                                                                 "  STATUS successful-ok\n");
        proc::Result r = server_->ipptool(server_->printer_uri(printer), cancel);
        EXPECT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end());
        JobResult job = server_->wait_job(printer, id, name);
        EXPECT_EQ(job.state, "canceled");
        cupsenv::Printed printed = cupsenv::decode_stream(job.output);
        EXPECT_TRUE(printed.problems.empty()) << (printed.problems.empty() ? "" : printed.problems.front());
        EXPECT_GE(printed.stream.docs.size(), 1u);
        EXPECT_LT(printed.stream.docs.size(), 40u);
    }
}

// A held job says why it waits, in the Print-Job response and afterwards,
// and prints once released.
TEST_F(App, HeldJobTellsItsReason)
{
    std::string pdf = server_->dir() + "/pages.pdf";
    cupsenv::make_pdf("pages.ps", pdf);
    std::string request = apptest::print_job_request("application/pdf", {"keyword job-hold-until indefinite"}, "held");
    request.insert(request.rfind('}'), "  EXPECT job-state-reasons OF-TYPE keyword IN-GROUP job-attributes-tag "
                                       "WITH-VALUE job-hold-until-specified\n");
    std::string why;
    int id = apptest::printed_job_id(server_->ipptool(server_->printer_uri("simplex"), request, {"-f", pdf}), why);
    ASSERT_GT(id, 0) << why;
    EXPECT_EQ(server_->job_state("simplex", id), "pending-held");
    EXPECT_EQ(server_->job_attribute("simplex", id, "job-state-reasons"), "job-hold-until-specified");
    std::string release = apptest::ipp_test("Release-Job", "  ATTR integer job-id " + std::to_string(id) +
                                                               "\n  ATTR name requesting-user-name tester\n"
                                                               "  STATUS successful-ok\n");
    proc::Result r = server_->ipptool(server_->printer_uri("simplex"), release);
    EXPECT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end());
    EXPECT_EQ(server_->wait_job("simplex", id, "held").state, "completed");
}

// Two printers print at once, and one printer takes a queue of jobs: every
// output is right.  All driver state lives in the job.
TEST_F(App, PrintersAtOnceAndQueuedJobs)
{
    std::string pdf = server_->dir() + "/pages.pdf";
    cupsenv::make_pdf("pages.ps", pdf);
    struct Sent {
        std::string printer, name;
        int id;
        std::vector<int> marks;
    };
    std::vector<Sent> sent;
    for (int round = 0; round < 4; round++)
        for (const char *printer : {"simplex", "duplex"}) {
            std::string why, name = std::string("load-") + printer + "-" + std::to_string(round);
            std::vector<std::string> attributes;
            std::vector<int> marks = {1, 2, 3};
            if (std::string(printer) == "duplex") {
                attributes.push_back("keyword sides two-sided-long-edge");
                marks = {2, 1, 0, 3};
            }
            int id = server_->submit(printer, pdf, "application/pdf", attributes, why, name);
            ASSERT_GT(id, 0) << why;
            sent.push_back({printer, name, id, marks});
        }
    for (const Sent &s : sent) {
        SCOPED_TRACE(s.name);
        JobResult job = server_->wait_job(s.printer, s.id, s.name);
        cupsenv::Printed printed = expect_printout(job, s.marks.size());
        EXPECT_EQ(marks_of(printed), s.marks);
    }
}

}  // namespace
