// Several jobs encoded on threads of their own at the same time, each
// compared byte for byte with the same job encoded alone: the core keeps no
// state outside its objects.  And pages whose bands are encoded on the
// job's threads while the page reads ahead, against the same pages encoded
// one band at a time.  scripts/check-tsan runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "jobs.h"
#include "oaktread.h"

namespace {

using jobs::Page;
using veld::JobRule;
using veld::PageSettings;

// Rows of dark and light stripes of varying width: quick to encode, unlike
// noise, and different on every row.
Page stripes_page(const PageSettings &s, unsigned seed, int rows_sent = -1)
{
    size_t bpl = (size_t)s.bytes_per_line, rows = (size_t)(rows_sent < 0 ? s.height : rows_sent);
    Bytes b(bpl * rows);
    for (size_t y = 0; y < rows; y++)
        for (size_t x = 0; x < bpl; x++)
            b[y * bpl + x] = ((x + y / (seed + 3)) % (seed + 5)) < 2 ? 0xFF : (uint8_t)(y * seed + x);
    return Page{s, b};
}

PageSettings settings(int w, int h, int resx, int resy, bool mirror = false, bool duplex = false)
{
    PageSettings s = jobs::page(w, h, resx, resy);
    s.mirror = mirror;
    s.duplex = duplex;
    s.short_edge_binding = duplex && w % 2;
    s.copies = 1 + w % 3;
    s.paper_code = h % 2 ? 9 : 1;
    s.density = w % 5;
    return s;
}

struct ThreadJob {
    std::string name;
    jobs::Job job;
    bool into_document;  // a DocumentSink in memory, else a FileSink on open_memstream
};

std::vector<ThreadJob> thread_jobs()
{
    return {
        {"streaming 600 dpi, mirrored two-sided page",
         {JobRule::Streaming,
          {jobs::noise_page(settings(4960, 700, 600, 600), 1),
           stripes_page(settings(4800, 900, 600, 600, true, true), 2)}},
         false},
        {"pairs 300 dpi, clipped height, blank page",
         {JobRule::DuplexPairs,
          {stripes_page(settings(2400, 3600, 300, 300, false, true), 3),
           jobs::noise_page(settings(2000, 500, 300, 300, false, true), 4),
           stripes_page(settings(1000, 300, 300, 300, true, true), 5)}},
         true},
        {"streaming 1200 dpi, clipped width, mirrored",
         {JobRule::Streaming,
          {stripes_page(settings(10400, 600, 1200, 1200, true), 6),
           jobs::noise_page(settings(4804, 300, 1200, 1200, false, true), 7)}},
         true},
        {"pairs 600x1200, one-sided after a held page, rows cut short",
         {JobRule::DuplexPairs,
          {stripes_page(settings(4900, 2000, 600, 1200, false, true), 8, 1500),
           jobs::noise_page(settings(3000, 400, 600, 1200, true), 9),
           stripes_page(settings(5100, 1000, 600, 600, false, true), 10)}},
         false},
        {"streaming 300 dpi, clipped both ways",
         {JobRule::Streaming, {stripes_page(settings(2600, 3700, 300, 300, true), 11)}},
         false},
        {"pairs 1200 dpi, two-sided pair",
         {JobRule::DuplexPairs,
          {jobs::noise_page(settings(2000, 800, 1200, 1200, true, true), 12),
           stripes_page(settings(9000, 700, 1200, 1200, false, true), 13)}},
         true},
    };
}

Bytes run(const ThreadJob &t)
{
    if (!t.into_document)
        return jobs::run_to_memory(t.job).stream;
    veld::Document doc;
    veld::DocumentSink sink(doc);
    if (!jobs::run(t.job, sink).ok())
        return Bytes();
    return bytes_of(doc);
}

TEST(Threads, JobsAtOnceMatchEachJobAlone)
{
    std::vector<ThreadJob> list = thread_jobs();
    ASSERT_GE(list.size(), 4u);
    std::vector<Bytes> alone;
    for (const ThreadJob &t : list) {
        alone.push_back(run(t));
        // Alone, the job is a sound stream with every page as sent.
        oakt::Printout p = oakt::read_printout(alone.back().data(), alone.back().size());
        EXPECT_TRUE(p.problems.empty()) << t.name << ": " << jobs::first_problem(p.problems);
        EXPECT_GE(p.stream.docs.size(), t.job.pages.size()) << t.name;
    }

    for (int round = 0; round < 2; round++) {
        std::vector<Bytes> together(list.size());
        std::atomic<size_t> ready{0};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < list.size(); i++)
            threads.emplace_back([&, i] {
                // Every thread starts encoding once all of them exist.
                ready++;
                while (ready.load() < list.size())
                    std::this_thread::yield();
                together[i] = run(list[i]);
            });
        for (std::thread &t : threads)
            t.join();
        for (size_t i = 0; i < list.size(); i++) {
            EXPECT_FALSE(together[i].empty()) << list[i].name;
            EXPECT_TRUE(together[i] == alone[i]) << list[i].name << ", round " << round << ": " << together[i].size()
                                                 << " bytes, alone " << alone[i].size();
        }
    }
}

// Bands in pairs give the same stream as bands one at a time, for every
// job above: odd and even band counts, pages of one band, mirrored and
// clipped pages, rows cut short, pages held in memory.
TEST(Threads, BandsInPairsMatchBandsOneAtATime)
{
    for (const ThreadJob &t : thread_jobs()) {
        ThreadJob paired = t;
        paired.job.parallel_bands = 2;
        Bytes one = run(t), two = run(paired);
        EXPECT_FALSE(two.empty()) << t.name;
        EXPECT_TRUE(one == two) << t.name << ": " << two.size() << " bytes in pairs, " << one.size()
                                << " one at a time";
    }
}

// A page of sparse dots: mostly white, a few black pixels a row.
Page dots_page(const PageSettings &s, unsigned seed)
{
    size_t bpl = (size_t)s.bytes_per_line;
    Bytes b(bpl * (size_t)s.height, 0);
    for (size_t y = 0; y < (size_t)s.height; y++)
        b[y * bpl + (y * 7919 + seed) % bpl] = (uint8_t)(1u << (y % 8));
    return Page{s, b};
}

// A white page: the rows come, all zero.
Page white_page(const PageSettings &s)
{
    return Page{s, Bytes((size_t)s.bytes_per_line * (size_t)s.height, 0)};
}

// The kinds of page the parallel path must encode exactly as one band at a
// time does: content, band counts, clipping, mirroring, rows short or extra.
struct PageKind {
    const char *name;
    Page page;
};

std::vector<PageKind> page_kinds()
{
    PageSettings extra = settings(4960, 700, 600, 600);
    Page extra_rows = jobs::noise_page(extra, 25, 900);  // rows past the page's end are dropped
    return {
        {"stripes A4 width, 12 bands", stripes_page(settings(4960, 3000, 600, 600), 16)},
        {"noise, 4 bands", jobs::noise_page(settings(4960, 1000, 600, 600), 17)},
        {"white", white_page(settings(4960, 2000, 600, 600))},
        {"sparse dots", dots_page(settings(4960, 2100, 600, 600), 18)},
        {"mirrored two-sided", stripes_page(settings(4800, 1500, 600, 600, true, true), 19)},
        {"clipped width and height, 300 dpi", stripes_page(settings(2600, 3700, 300, 300), 20)},
        {"one band", jobs::noise_page(settings(4960, 100, 600, 600), 21)},
        {"exactly 4 bands", stripes_page(settings(4960, 4 * veld::BandRows, 600, 600), 22)},
        {"rows cut short", stripes_page(settings(4960, 3000, 600, 600), 23, 1300)},
        {"1200 dpi mirrored", stripes_page(settings(9920, 1400, 1200, 1200, true), 24)},
        {"extra rows", extra_rows},
    };
}

// How the parallel path runs: threads, and how far a page may read ahead.
struct ParallelWay {
    const char *name;
    int threads;
    size_t budget;    // bytes of a shared budget; 0 for none (the job's own read-ahead)
    int budget_jobs;  // jobs at once the budget serves
};

const ParallelWay parallel_ways[] = {
    {"2 threads, the job's own read-ahead", 2, 0, 0},
    {"3 threads, the job's own read-ahead", 3, 0, 0},
    {"2 threads, a budget with nothing to spare", 2, 1, 2},
    {"2 threads, a budget of 3 bands of A4 600 dpi rows", 2, 3 * 160 * 1024, 2},
    {"2 threads, a budget for fewer jobs than print", 2, 64 << 20, 0},
};

// Every kind of page, among other pages of other sizes (the job's spare
// bands change size), under both rules and every way of running in
// parallel, gives the bytes of the serial encoder; the budget comes back
// whole.
TEST(Threads, ParallelBandsMatchTheSerialEncoder)
{
    for (const PageKind &kind : page_kinds()) {
        for (JobRule rule : {JobRule::Streaming, JobRule::DuplexPairs}) {
            jobs::Job job{rule, {kind.page, stripes_page(settings(2400, 700, 300, 300, false, true), 26), kind.page}};
            Bytes serial = jobs::run_to_memory(job).stream;
            oakt::Printout p = oakt::read_printout(serial.data(), serial.size());
            EXPECT_TRUE(p.problems.empty()) << kind.name << ": " << jobs::first_problem(p.problems);
            for (const ParallelWay &way : parallel_ways) {
                veld::ReadAheadBudget budget(way.budget, way.budget_jobs);
                jobs::Job parallel = job;
                parallel.parallel_bands = way.threads;
                parallel.read_ahead = way.budget ? &budget : nullptr;
                jobs::Outcome out = jobs::run_to_memory(parallel);
                EXPECT_TRUE(out.status.ok()) << kind.name << ", " << way.name;
                EXPECT_TRUE(out.stream == serial) << kind.name << ", " << way.name << ", rule " << (int)rule << ": "
                                                  << out.stream.size() << " bytes, serial " << serial.size();
                EXPECT_EQ(budget.lent(), 0u) << kind.name << ", " << way.name << ": rows not given back";
            }
        }
    }
}

// A canceled page drops the rows no thread has begun to encode, when told
// so or when the job's stop check says so while the page's end waits: it
// ends at once as a whole document, the rows sent as they came up to some
// band, white from there on.  One band at a time, that is the band taking
// rows.
TEST(Threads, DroppedRowsEndThePageWhite)
{
    PageSettings s = settings(4960, 20 * veld::BandRows, 600, 600);
    s.copies = 1;
    const int sent_bands = 12;
    Page page = jobs::noise_page(s, 27, sent_bands * veld::BandRows + 100);
    Bytes expected = jobs::expected_image(page);
    veld::PageGeometry g = veld::page_geometry(s);
    size_t bpl = (size_t)g.kept_bytes_per_row;
    for (int threads : {1, 2, 3, -2}) {
        // -2: two threads, and the stop check drops the rows instead
        bool told = threads > 0;
        threads = std::abs(threads);
        MemStream ms;
        veld::FileSink sink(ms.fp);
        veld::JobEncoder encoder(JobRule::Streaming, sink, jobs::fixed_clock);
        encoder.set_parallel_bands(threads);
        if (!told)
            encoder.set_stop_check([] { return true; });
        ASSERT_TRUE(encoder.start_page(s).ok());
        size_t in_bpl = (size_t)s.bytes_per_line;
        for (size_t y = 0; y * in_bpl < page.rows.size(); y++)
            ASSERT_TRUE(encoder.add_row(page.rows.data() + y * in_bpl, in_bpl).ok());
        if (told)
            encoder.drop_waiting_rows();
        ASSERT_TRUE(encoder.end_page().ok()) << threads << " threads";
        ASSERT_TRUE(encoder.finish().ok());
        Bytes out = ms.bytes();
        oakt::Printout p = oakt::read_printout(out.data(), out.size());
        EXPECT_TRUE(p.problems.empty()) << threads << " threads: " << jobs::first_problem(p.problems);
        ASSERT_EQ(p.pages.size(), 1u);
        const oakt::Bitmap &image = p.pages[0];
        ASSERT_EQ(image.bits.size(), expected.size());
        size_t white_from = 0;
        while (white_from < (size_t)g.kept_height &&
               memcmp(&image.bits[white_from * bpl], &expected[white_from * bpl], bpl) == 0)
            white_from++;
        EXPECT_TRUE(white_from % veld::BandRows == 0 || (!told && white_from == (size_t)g.kept_height))
            << threads << " threads, white from row " << white_from;
        if (threads == 1)
            EXPECT_EQ(white_from, (size_t)sent_bands * veld::BandRows);
        else
            EXPECT_LE(white_from, (size_t)sent_bands * veld::BandRows) << threads << " threads";
        Bytes white(bpl, 0);
        for (size_t y = white_from; y < (size_t)g.kept_height; y++)
            ASSERT_EQ(memcmp(&image.bits[y * bpl], white.data(), bpl), 0) << threads << " threads, row " << y;
    }
}

// A sink that takes `limit` bytes and refuses the rest.
class LimitedSink final : public veld::OutputSink {
public:
    explicit LimitedSink(size_t limit) : limit_(limit) {}
    veld::Status write(const void *bytes, size_t n, veld::WriteStep step) override
    {
        size_t take = std::min(n, limit_ - taken_.size());
        const uint8_t *p = static_cast<const uint8_t *>(bytes);
        taken_.insert(taken_.end(), p, p + take);
        if (take < n)
            return veld::Status::write_failed(step, take, n, EIO);
        return veld::Status();
    }
    const Bytes &taken() const { return taken_; }

private:
    size_t limit_;
    Bytes taken_;
};

// A page abandoned after three bands (the third still being encoded when
// bands go in pairs), and printers that refuse the stream at every point of
// a page: in pairs, the printer gets the same bytes and the job the same
// failure as one band at a time.
TEST(Threads, BandsInPairsEndPagesCutShortAlike)
{
    PageSettings s = settings(4960, 2000, 600, 600, true);
    Page page = stripes_page(s, 14, 3 * veld::BandRows + 10);
    auto abandoned = [&](int bands) {
        MemStream ms;
        veld::FileSink sink(ms.fp);
        veld::JobEncoder encoder(JobRule::Streaming, sink, jobs::fixed_clock);
        encoder.set_parallel_bands(bands);
        EXPECT_TRUE(encoder.start_page(s).ok());
        size_t bpl = (size_t)s.bytes_per_line;
        for (size_t y = 0; y * bpl < page.rows.size(); y++)
            EXPECT_TRUE(encoder.add_row(page.rows.data() + y * bpl, bpl).ok());
        encoder.abandon_page();
        EXPECT_TRUE(encoder.finish().ok());
        return ms.bytes();
    };
    Bytes one = abandoned(1);
    EXPECT_TRUE(one == abandoned(2)) << "abandoned page";
    EXPECT_TRUE(one == abandoned(3)) << "abandoned page, three threads";
    oakt::Stream parsed = oakt::parse(one.data(), one.size());
    EXPECT_TRUE(parsed.problems.empty()) << jobs::first_problem(parsed.problems);

    jobs::Job job{JobRule::Streaming, {stripes_page(settings(4960, 1800, 600, 600), 15)}};
    size_t whole = jobs::run_to_memory(job).stream.size();
    for (size_t limit = 0; limit < whole; limit += whole / 11 + 1) {
        LimitedSink alone(limit), paired(limit);
        job.parallel_bands = 1;
        veld::Status a = jobs::run(job, alone);
        job.parallel_bands = 2;
        veld::Status b = jobs::run(job, paired);
        EXPECT_EQ(a.kind, veld::Status::WriteFailed) << "refused after " << limit << " bytes";
        EXPECT_EQ(a.kind, b.kind) << "refused after " << limit << " bytes";
        EXPECT_TRUE(alone.taken() == paired.taken()) << "refused after " << limit << " bytes";
    }
}

}  // namespace
