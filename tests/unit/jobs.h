// Jobs run through the core's job encoder into a memory stream, and the
// bitmaps fed to them, for the unit and the thread tests.
#ifndef VELDPRINT_TEST_JOBS_H
#define VELDPRINT_TEST_JOBS_H

#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "job_encoder.h"
#include "page_settings.h"

namespace jobs {

// Mon Jan  5 11:43:45 2026 UTC: every document of a test is stamped with it.
const time_t FixedInstant = 1767613425;
inline time_t fixed_clock()
{
    return FixedInstant;
}

// A bitmap of rows of `bpl` bytes with random bits.
inline Bytes noise(size_t bpl, size_t rows, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(bpl * rows);
    for (auto &x : b)
        x = (uint8_t)rng();
    return b;
}

// Settings of a plain one-sided page of w x h raster pixels.
inline veld::PageSettings page(int w, int h, int resx = 600, int resy = 600)
{
    veld::PageSettings s;
    s.resolution_x = resx;
    s.resolution_y = resy;
    s.width = w;
    s.height = h;
    s.bytes_per_line = (w + 7) / 8;
    return s;
}

// One page of a job: its settings and the raster rows that arrive (fewer
// than the height leave the rest of the page unsent).
struct Page {
    veld::PageSettings settings;
    Bytes rows;
};

inline Page noise_page(const veld::PageSettings &s, unsigned seed, int rows_sent = -1)
{
    size_t rows = (size_t)(rows_sent < 0 ? s.height : rows_sent);
    return Page{s, noise((size_t)s.bytes_per_line, rows, seed)};
}

struct Job {
    veld::JobRule rule;
    std::vector<Page> pages;
    int parallel_bands = 1;                       // bands each page encodes at once
    veld::ReadAheadBudget *read_ahead = nullptr;  // what pages read ahead within, shared with other jobs
};

// What a job left: its stream and the first failure (if any).
struct Outcome {
    Bytes stream;
    veld::Status status;
};

// Runs a job as the filter's page loop does: start, the rows as they come
// (half through next_row/commit_row, half through add_row), end, delivery;
// then finish.  Stops at the first failure.
inline veld::Status run(const Job &job, veld::OutputSink &printer)
{
    veld::JobEncoder encoder(job.rule, printer, fixed_clock);
    encoder.set_parallel_bands(job.parallel_bands, job.read_ahead);
    for (const Page &p : job.pages) {
        veld::Status s = encoder.start_page(p.settings);
        size_t bpl = (size_t)p.settings.bytes_per_line;
        size_t rows = bpl ? p.rows.size() / bpl : 0;
        for (size_t y = 0; s.ok() && y < rows; y++) {
            const uint8_t *row = p.rows.data() + y * bpl;
            if (y % 2) {
                s = encoder.add_row(row, bpl);
            } else {
                memcpy(encoder.next_row(), row, bpl);
                s = encoder.commit_row();
            }
        }
        if (s.ok())
            s = encoder.end_page();
        if (s.ok())
            s = encoder.deliver_page();
        if (!s.ok()) {
            encoder.abandon_page();
            return s;
        }
    }
    return encoder.finish();
}

// The job into a memory stream through a FileSink.
inline Outcome run_to_memory(const Job &job)
{
    Outcome out;
    MemStream ms;
    veld::FileSink sink(ms.fp);
    out.status = run(job, sink);
    out.stream = ms.bytes();
    return out;
}

// The raster rows of a page as the printer must print them: rows padded
// with white to the image width (the raster's bytes taken whole), cut to the kept size, mirrored when asked,
// white where no row came.
inline Bytes expected_image(const Page &p)
{
    veld::PageGeometry g = veld::page_geometry(p.settings);
    size_t out_bpl = (size_t)g.kept_bytes_per_row, in_bpl = (size_t)p.settings.bytes_per_line;
    Bytes image(out_bpl * (size_t)g.kept_height, 0);
    size_t rows = in_bpl ? p.rows.size() / in_bpl : 0;
    for (size_t y = 0; y < rows && y < (size_t)g.kept_height; y++)
        for (size_t x = 0; x < (size_t)g.kept_width; x++) {
            if (x >= in_bpl * 8)  // the raster's bytes are taken whole
                break;
            if (!(p.rows[y * in_bpl + x / 8] & (0x80 >> (x % 8))))
                continue;
            size_t to = p.settings.mirror ? (size_t)g.kept_width - 1 - x : x;
            image[y * out_bpl + to / 8] |= (uint8_t)(0x80 >> (to % 8));
        }
    return image;
}

// The first of a list of problems, for a failure message.
inline std::string first_problem(const std::vector<std::string> &problems)
{
    return problems.empty() ? std::string() : problems.front();
}

}  // namespace jobs

#endif
