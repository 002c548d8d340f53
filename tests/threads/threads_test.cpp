// Several jobs encoded on threads of their own at the same time, each
// compared byte for byte with the same job encoded alone: the core keeps no
// state outside its objects.  scripts/check-tsan runs this under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
