// Both filters against recordings of what they sent and said for a corpus of
// jobs: every byte of standard output (the time record masked), every line of
// standard error and the exit status.  The recordings are hashes in
// tests/data/golden-outputs.txt.  To record them again after an intended
// change:  VELDPRINT_RECORD_GOLDEN=1 build/process_tests --gtest_filter='Golden*'
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "common.h"

using namespace testing_filters;

namespace {

using fixture::Page;
using fixture::Pattern;

// The corpus outcomes are read from this file at the start. In record mode the whole file is
// rewritten at the end. VELDPRINT_TEST_DATA has to be defined at build time as the test data
// directory.
const char *const GoldenFile = VELDPRINT_TEST_DATA "/golden-outputs.txt";

// FNV-1a, 64 bits: enough to tell outputs apart, small enough to store.
uint64_t fnv1a(const void *data, size_t n, uint64_t h = 14695981039346656037ull)
{
    // Each byte is XORed into the hash, which is then multiplied by the 64-bit FNV prime, so the
    // order of the bytes changes the result. The default seed is the FNV offset basis, and passing
    // an earlier hash as h continues that hash.
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

uint32_t le32(const uint8_t *p)
{
    // Assembles four bytes as little-endian: the bytes 01 02 03 04 give 0x04030201. The caller
    // must make sure four bytes can be read.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The stream with the payload of every time record zeroed; band data is
// stepped over by its padded length.  A stream that breaks off is masked as
// far as it goes.
std::vector<uint8_t> mask_time(std::vector<uint8_t> out)
{
    size_t pos = 0;
    // A record starts with a 12-byte head: the tag OAKT, then the little-endian length and the
    // type. The walk stops at the first place that is not such a head, and everything from there
    // on is left unmasked.
    while (pos + 12 <= out.size() && memcmp(out.data() + pos, "OAKT", 4) == 0) {
        uint32_t len = le32(out.data() + pos + 4), type = le32(out.data() + pos + 8);
        // A length below 16 ends the walk, which also rules out a zero length that would leave pos
        // where it is forever. A length that runs past the end marks a stream that broke off.
        if (len < 16 || pos + len > out.size())
            break;
        // Zeroes the 48 bytes after the head of a time record, so that runs made at different
        // moments hash alike.
        if (type == 12)
            memset(out.data() + pos + 12, 0, 48);
        // For band data records, the padded data length stored 24 bytes into the payload is
        // skipped in addition to the record itself. For example, a record of length 64 at pos 0
        // with 1024 stored there moves pos to 1088.
        if (type == 60)
            pos += le32(out.data() + pos + 12 + 24);
        pos += len;
    }
    // The stream was taken by value, so the caller's output stays unmasked.
    return out;
}

std::vector<uint8_t> raster(const std::vector<Page> &pages, cups_mode_t mode = CUPS_RASTER_WRITE_COMPRESSED)
{
    return fixture::raster_bytes(pages, mode);
}

Page page(unsigned w, unsigned h, Pattern pattern, unsigned dpi = 600, unsigned seed = 1)
{
    return fixture::make_page(w, h, pattern, dpi, dpi, seed);
}

// The page is taken by value, so each use gets its own copy with the changed header and the
// caller's page is left as it was.
Page with(Page p, const std::function<void(cups_page_header2_t &)> &change)
{
    change(p.header);
    return p;
}

void duplex(cups_page_header2_t &h)
{
    h.Duplex = CUPS_TRUE;
}

void tumble(cups_page_header2_t &h)
{
    h.Duplex = CUPS_TRUE;
    h.Tumble = CUPS_TRUE;
}

// The corpus: the situations both programs meet.
struct Job {
    std::string name;
    std::function<proc::Options()> options;
};

// Seeds run from 1 to n, so the pages of one job differ in content while sharing size and header
// change.
std::vector<Page> pages(unsigned n, const std::function<void(cups_page_header2_t &)> &change)
{
    std::vector<Page> out;
    for (unsigned i = 1; i <= n; i++)
        out.push_back(with(page(1000, 300, Pattern::Marks, 600, i), change));
    return out;
}

std::vector<Job> corpus()
{
    // The pages are captured by value and the raster is built only when the options are asked for,
    // so each program run gets fresh Options.
    auto simple = [](std::vector<Page> p, cups_mode_t mode = CUPS_RASTER_WRITE_COMPRESSED) {
        return [p, mode] { return job(raster(p, mode)); };
    };
    std::vector<Job> jobs = {
        {"text A4 600", simple({with(page(4816, 6872, Pattern::Text), [](cups_page_header2_t &h) {
             // PageSize is in points; 595 by 842 is A4, as the job's name says.
             h.PageSize[0] = 595;
             h.PageSize[1] = 842;
         })})},
        {"noise 600 three bands", simple({page(1000, 600, Pattern::Noise)})},
        {"band edges 256 257 512", simple({page(64, 256, Pattern::Noise, 600, 2), page(64, 257, Pattern::Noise, 600, 3),
                                           page(96, 512, Pattern::Text)})},
        {"one row and a narrow page", simple({page(1, 1, Pattern::Black), page(33, 5, Pattern::Black)})},
        {"300 dpi clipped", simple({page(2550, 3300, Pattern::Text, 300)})},
        {"1200 dpi", simple({page(4000, 700, Pattern::Marks, 1200)})},
        {"1200 dpi clipped wide", simple({page(10200, 300, Pattern::Text, 1200)})},
        {"600x1200 clipped", simple({[] {
             Page p = fixture::make_page(4960, 7016, Pattern::Marks, 600, 1200);
             return p;
         }()})},
        {"clipped width 5100x6600", simple({page(5100, 6600, Pattern::Marks)})},
        {"clipped both 4960x7016", simple({page(4960, 7016, Pattern::Text)})},
        {"height just fits 4928x7013", simple({page(4928, 7013, Pattern::Marks)})},
        {"height one over 4928x7014", simple({page(4928, 7014, Pattern::Marks)})},
        {"mirrored", simple({with(page(640, 600, Pattern::Marks), [](cups_page_header2_t &h) { h.cupsInteger[0] = 1; }),
                             with(page(5100, 400, Pattern::Text), [](cups_page_header2_t &h) { h.cupsInteger[0] = 5; })})},
        {"settings", simple({with(page(800, 300, Pattern::Text), [](cups_page_header2_t &h) {
             h.NumCopies = 3;
             h.cupsMediaType = 3;
             h.cupsCompression = 7;
             h.PageSize[1] = 792;
         }),
                             with(page(800, 300, Pattern::Text), [](cups_page_header2_t &h) {
                                 h.cupsMediaType = 12;
                                 // The second page carries the largest 32-bit value in
                                 // cupsCompression, well outside the values used elsewhere.
                                 h.cupsCompression = 0xFFFFFFFFu;
                                 h.PageSize[1] = 540;
                             })})},
        {"duplex odd", simple(pages(3, duplex))},
        {"duplex even", simple(pages(4, duplex))},
        {"duplex one page", simple(pages(1, duplex))},
        {"short edge", simple(pages(3, tumble))},
        {"simplex then duplex", simple({page(300, 200, Pattern::Marks, 600, 1),
                                        with(page(300, 200, Pattern::Marks, 600, 2), duplex)})},
        {"duplex, simplex, duplex", simple({with(page(300, 200, Pattern::Marks, 600, 1), duplex),
                                            page(300, 200, Pattern::Marks, 600, 2),
                                            with(page(300, 200, Pattern::Marks, 600, 3), duplex)})},
        {"plain raster", simple({page(700, 300, Pattern::Text)}, CUPS_RASTER_WRITE)},
        {"pwg raster", simple({page(700, 300, Pattern::Text)}, CUPS_RASTER_WRITE_PWG)},
        {"cut short", [] {
             Page p = page(640, 1000, Pattern::Text);
             // Only 300 of the 1000 rows are kept, so the raster ends inside the page.
             p.rows.resize(p.header.cupsBytesPerLine * 300);
             return job(raster({p}, CUPS_RASTER_WRITE));
         }},
        {"cancelled in page 2, duplex", [] {
             std::vector<Page> p = pages(2, duplex);
             // The second page is replaced with a 2000-row one, so that the signal lands in the
             // middle of its rows.
             p[1] = with(page(1000, 2000, Pattern::Text, 600, 2), duplex);
             std::vector<uint8_t> all = raster(p, CUPS_RASTER_WRITE);
             // Exactly 1024 rows of page 2 are there when its 51 % line shows.
             size_t cut = all.size() - (2000 - 1024) * p[1].header.cupsBytesPerLine;
             // At first only the bytes up to the cut are sent.
             proc::Options o = job(std::vector<uint8_t>(all.begin(), all.begin() + (long)cut));
             // Input stays open, so the filter waits for more rows instead of seeing end of file;
             // the signal is what ends the page.
             o.hold_input_open = true;
             // The signal is sent when this text appears on standard error.
             o.sigterm_when = "Printing page 2, 51% complete.";
             // The rest of the raster is delivered only after the signal.
             o.input_after_sigterm.assign(all.begin() + (long)cut, all.end());
             return o;
         }},
        {"empty input", [] { return job({}); }},
        {"not a raster", [] { return job(std::vector<uint8_t>(100, 'x')); }},
        {"arguments", [] {
             proc::Options o = job({});
             // Dropping the last argument leaves a count the filters reject.
             o.args.pop_back();
             return o;
         }},
        {"no PPD", [] {
             proc::Options o = job(raster({page(64, 8, Pattern::Black)}));
             // Replacing setenv drops PPD from it, and LC_ALL=C keeps the messages in the C
             // locale.
             o.setenv = {{"LC_ALL", "C"}};
             o.unsetenv.push_back("PPD");
             return o;
         }},
        {"resolution 0", simple({with(page(64, 8, Pattern::Black), [](cups_page_header2_t &h) { h.HWResolution[0] = 0; })})},
        {"output is /dev/full", [] {
             proc::Options o = job(raster({page(1000, 600, Pattern::Noise)}));
             // Writes to /dev/full fail for lack of space, which drives the output error path.
             o.stdout_file = "/dev/full";
             return o;
         }},
    };
    return jobs;
}

// What one run leaves: masked stdout, stderr and status, hashed.
std::string fingerprint(const proc::Result &r)
{
    std::vector<uint8_t> out = mask_time(r.out);
    char text[128];
    // The length is recorded beside the hash of standard output, and the signal beside the status,
    // so a killed run fingerprints differently from one that exited.
    snprintf(text, sizeof text, "out=%016" PRIx64 ":%zu err=%016" PRIx64 " status=%d signal=%d",
             fnv1a(out.data(), out.size()), out.size(), fnv1a(r.err.data(), r.err.size()), r.status, r.signal);
    return text;
}

std::map<std::string, std::string> load_recordings()
{
    std::map<std::string, std::string> rec;
    std::ifstream in(GoldenFile);
    for (std::string line; std::getline(in, line);) {
        // Lines without a tab are ignored. A missing file gives an empty map, so every comparison
        // then fails.
        size_t tab = line.find('\t');
        if (tab != std::string::npos)
            rec[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return rec;
}

TEST(Golden, BothProgramsSendAndSayWhatTheyAlwaysHave)
{
    // Any value, even an empty one, turns on record mode.
    bool record = getenv("VELDPRINT_RECORD_GOLDEN") != nullptr;
    std::map<std::string, std::string> rec = load_recordings();
    std::ostringstream fresh;
    for (const Job &j : corpus()) {
        for (const char *program : {"veldprint", "veldprintd"}) {
            std::string key = std::string(program) + " / " + j.name;
            SCOPED_TRACE(key);
            // options() is called once for each program, so both programs get their own input.
            proc::Result r = run_filter(program, j.options());
            // A hung run aborts the whole test, and in record mode nothing is written.
            ASSERT_FALSE(r.timed_out);
            std::string got = fingerprint(r);
            fresh << key << '\t' << got << '\n';
            if (!record) {
                // rec[key] yields an empty string for a job without a recording, so a new corpus
                // entry fails until it has been recorded.
                EXPECT_EQ(rec[key], got) << r.err;
            }
        }
    }
    if (record)
        std::ofstream(GoldenFile) << fresh.str();
}

}  // namespace
