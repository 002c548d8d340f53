// The job encoder: the duplex record's rule in each program, the order in
// which pages built in memory go out, the blank completing page, and the
// clock every document is stamped with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bytes.h"
#include "jobs.h"
#include "oaktread.h"
#include "records.h"

namespace {

using jobs::Page;
using veld::JobRule;
using veld::PageSettings;

// The calendar fields are local time; the tests read them in UTC.
const int UtcZone = (setenv("TZ", "UTC", 1), tzset(), 0);

// Page n of a test job: n copies and media type n, so each document tells
// which page it is; its own noise.
Page numbered_page(int n, bool duplex, bool short_edge = false)
{
    PageSettings s = jobs::page(64 + 32 * n, 40 + n, n % 2 ? 300 : 600, n % 2 ? 300 : 600);
    s.copies = n;
    s.media_type = n;
    s.duplex = duplex;
    s.short_edge_binding = short_edge;
    return jobs::noise_page(s, (unsigned)n);
}

oakt::Printout read(const jobs::Job &job)
{
    jobs::Outcome out = jobs::run_to_memory(job);
    EXPECT_TRUE(out.status.ok());
    oakt::Printout p = oakt::read_printout(out.stream.data(), out.stream.size());
    EXPECT_TRUE(p.problems.empty()) << jobs::first_problem(p.problems);
    return p;
}

// The streaming program starts a page's document before the printer has its
// settings: the duplex record carries the previous page's duplex flag (none
// before the first page) and never a short-edge binding.  The copies record
// carries the page's own flag.  Pages built in memory carry their own flags
// in both records.
TEST(DuplexRecord, StreamingCarriesThePreviousPagesFlag)
{
    std::vector<Page> pages = {numbered_page(1, true, true), numbered_page(2, false), numbered_page(3, true, true),
                               numbered_page(4, true, false), numbered_page(5, false, true)};
    struct Expected {
        uint32_t duplex, short_edge, copies_duplex;
    };
    oakt::Printout streamed = read(jobs::Job{JobRule::Streaming, pages});
    std::vector<Expected> want = {{0, 0, 0}, {1, 0, 0xFFFFFFFF}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0xFFFFFFFF}};
    ASSERT_EQ(streamed.stream.docs.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i + 1);
        const oakt::Document &d = streamed.stream.docs[i];
        EXPECT_EQ(d.copies, i + 1);  // in page order
        EXPECT_EQ(d.duplex, want[i].duplex);
        EXPECT_EQ(d.short_edge, want[i].short_edge);
        EXPECT_EQ(d.copies_duplex, want[i].copies_duplex);
    }

    // In pairs: 2 is simplex, so 1 goes alone first; 3 and 4 pair up.
    oakt::Printout paired = read(jobs::Job{JobRule::DuplexPairs, pages});
    ASSERT_EQ(paired.stream.docs.size(), 5u);
    for (const oakt::Document &d : paired.stream.docs) {
        const PageSettings &s = pages[d.copies - 1].settings;
        SCOPED_TRACE(d.copies);
        EXPECT_EQ(d.duplex, s.duplex ? 1u : 0u);
        EXPECT_EQ(d.short_edge, s.short_edge_binding ? 1u : 0u);
        EXPECT_EQ(d.copies_duplex, s.duplex ? 0u : 0xFFFFFFFFu);
    }
}

// The order in which a job's pages go out when they are built in memory:
// 'S' a one-sided page, 'D' a two-sided one; in the expected order a page
// is its number, a blank completing page the negative number of the odd
// page it completes.
TEST(DuplexPairs, OrderOfThePages)
{
    struct Case {
        const char *sides;
        std::vector<int> order;
    } const cases[] = {
        {"DDD", {2, 1, -3, 3}}, {"DD", {2, 1}},
        {"D", {-1, 1}},         {"DS", {1, 2}},  // the held page goes first, alone
        {"DDDS", {2, 1, 3, 4}}, {"DDDSD", {2, 1, 3, 4, -5, 5}},
        {"SDD", {1, 2, -3, 3}},  // pairs follow the page numbers
        {"SS", {1, 2}},         {"SDDDD", {1, 2, 4, 3, -5, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sides);
        std::vector<Page> pages;
        for (int n = 1; c.sides[n - 1]; n++)
            pages.push_back(numbered_page(n, c.sides[n - 1] == 'D', n % 3 == 0));
        oakt::Printout p = read(jobs::Job{JobRule::DuplexPairs, pages});
        ASSERT_EQ(p.stream.docs.size(), c.order.size());
        for (size_t i = 0; i < c.order.size(); i++) {
            int n = c.order[i] < 0 ? -c.order[i] : c.order[i];
            SCOPED_TRACE(c.order[i]);
            const Page &page = pages[(size_t)n - 1];
            const oakt::Document &d = p.stream.docs[i];
            // A blank page takes every setting of the odd page it completes.
            EXPECT_EQ(d.copies, (uint32_t)n);
            EXPECT_EQ(d.media, (uint32_t)n);
            EXPECT_EQ(d.resx, (uint32_t)page.settings.resolution_x);
            EXPECT_EQ(d.width, (uint32_t)veld::page_geometry(page.settings).kept_width);
            EXPECT_EQ(d.height, (uint32_t)page.settings.height);
            EXPECT_EQ(d.duplex, page.settings.duplex ? 1u : 0u);
            EXPECT_EQ(d.short_edge, page.settings.short_edge_binding ? 1u : 0u);
            if (c.order[i] < 0) {
                EXPECT_EQ(p.pages[i].bits, Bytes(p.pages[i].bits.size(), 0)) << "the blank page is white";
            } else {
                EXPECT_EQ(p.pages[i].bits, jobs::expected_image(page));
            }
        }
    }
}

// A one-sided job comes out the same under both rules.
TEST(JobRules, OneSidedJobIsTheSameUnderBothRules)
{
    std::vector<Page> pages = {numbered_page(1, false), numbered_page(2, false), numbered_page(3, false)};
    jobs::Outcome streamed = jobs::run_to_memory(jobs::Job{JobRule::Streaming, pages});
    jobs::Outcome paired = jobs::run_to_memory(jobs::Job{JobRule::DuplexPairs, pages});
    ASSERT_TRUE(streamed.status.ok());
    ASSERT_TRUE(paired.status.ok());
    EXPECT_EQ(streamed.stream, paired.stream);
}

// Every document carries the instant the supplied clock gives, read once
// per document.
TEST(JobClock, EveryDocumentIsStampedByTheClock)
{
    Bytes expected_payload = cat({field("Mon Jan  5 11:43:45 2026\n", 32), le32(1767613425), le16(2026), le16(0),
                                  le16(5), le16(11), le16(43), le16(45)});
    for (JobRule rule : {JobRule::Streaming, JobRule::DuplexPairs}) {
        int calls = 0;
        MemStream ms;
        veld::FileSink sink(ms.fp);
        veld::JobEncoder encoder(rule, sink, [&calls] {
            calls++;
            return jobs::FixedInstant;
        });
        PageSettings s = jobs::page(64, 10);
        s.duplex = true;
        for (int n = 0; n < 3; n++) {
            ASSERT_TRUE(encoder.start_page(s).ok());
            ASSERT_TRUE(encoder.end_page().ok());
            ASSERT_TRUE(encoder.deliver_page().ok());
        }
        ASSERT_TRUE(encoder.finish().ok());
        EXPECT_EQ(encoder.pages(), rule == JobRule::DuplexPairs ? 4 : 3);
        EXPECT_EQ(calls, encoder.pages());
        Bytes out = ms.bytes();
        oakt::Stream parsed = oakt::parse(out.data(), out.size());
        ASSERT_EQ(parsed.docs.size(), (size_t)encoder.pages());
        for (const oakt::Document &d : parsed.docs)
            EXPECT_EQ(d.records[1].payload, expected_payload);
    }
}

}  // namespace
