// Remakes the fuzz seed corpus: small raster jobs written with libcups'
// raster writer (plain, compressed and PWG) for the two filter targets, and
// small jobs of pages and rows for the encoder target.
//
// Usage: make_corpus CORPUS_DIR   (writes CORPUS_DIR/<target>/seed-*)
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "raster_fixture.h"

using fixture::Page;
using fixture::Pattern;

namespace {

// One raster seed: a name and the job's pages, written in one mode.
struct RasterSeed {
    const char *name;
    cups_mode_t mode;
    std::vector<Page> pages;
};

// A page with its header adjusted by a caller-supplied change.
template <typename Change>
Page page_with(Page page, Change change)
{
    change(page.header);
    return page;
}

// Duplex (and optionally tumble) on every page of a job.
std::vector<Page> duplex(std::vector<Page> pages, bool tumble)
{
    for (Page &p : pages) {
        p.header.Duplex = CUPS_TRUE;
        p.header.Tumble = tumble ? CUPS_TRUE : CUPS_FALSE;
    }
    return pages;
}

std::vector<RasterSeed> raster_seeds()
{
    const cups_mode_t plain = CUPS_RASTER_WRITE, packed = CUPS_RASTER_WRITE_COMPRESSED, pwg = CUPS_RASTER_WRITE_PWG;
    Page text = fixture::make_page(200, 120, Pattern::Text);
    Page marks = fixture::make_page(160, 300, Pattern::Marks, 300, 600, 3);
    Page noise = fixture::make_page(96, 64, Pattern::Noise, 600, 600, 7);
    Page tiny = fixture::make_page(1, 1, Pattern::Black);
    Page short_rows = fixture::make_page(64, 500, Pattern::Black);
    short_rows.rows.resize(short_rows.rows.size() / 50);
    // A table laid out by hand: one seed to a row.
    // clang-format off
    return {
        {"plain-text-600", plain, {text}},
        {"compressed-marks-300x600", packed, {marks}},
        {"pwg-noise-600", pwg, {noise}},
        {"plain-one-pixel", plain, {tiny}},
        {"compressed-three-pages", packed, {text, marks, noise}},
        {"plain-duplex-even", plain, duplex({text, noise}, false)},
        {"compressed-duplex-odd-tumble", packed, duplex({marks, text, noise}, true)},
        {"plain-simplex-then-duplex", plain, {text, duplex({noise}, false)[0], marks}},
        {"plain-mirror", plain, {page_with(marks, [](cups_page_header2_t &h) { h.cupsInteger[0] = 1; })}},
        {"compressed-settings", packed,
         {page_with(text, [](cups_page_header2_t &h) {
             h.NumCopies = 3;
             h.cupsMediaType = 2;
             h.cupsCompression = 4;
             h.PageSize[1] = 842;
         })}},
        // Wider and taller than the printable area at low resolutions: clipped.
        {"compressed-clipped-wide", packed, {fixture::make_page(900, 40, Pattern::Marks, 100, 100)}},
        {"compressed-clipped-tall", packed, {fixture::make_page(48, 900, Pattern::Marks, 72, 72)}},
        {"plain-rows-cut-short", plain, {short_rows}},
        {"compressed-rows-cut-short", packed, {short_rows}},
        // Headers the filters refuse, after a good page and on their own.
        {"plain-no-printable-width", plain, {fixture::make_page(2000, 8, Pattern::White, 16, 1200)}},
        {"plain-eight-bits", plain,
         {text, page_with(noise, [](cups_page_header2_t &h) {
              h.cupsBitsPerPixel = h.cupsBitsPerColor = 8;
              h.cupsBytesPerLine = h.cupsWidth;
          })}},
        {"plain-zero-resolution", plain,
         {page_with(text, [](cups_page_header2_t &h) { h.HWResolution[1] = 0; })}},
        {"plain-bytes-per-line-short", plain,
         {page_with(noise, [](cups_page_header2_t &h) { h.cupsBytesPerLine -= 1; })}},
        {"compressed-second-page-larger", packed, {noise, fixture::make_page(300, 200, Pattern::Text)}},
    };
    // clang-format on
}

// One page of an encoder seed, in the 8 bytes fuzz_encoder.cpp reads:
// width - 1, height, flags, resolutions and row feed, copies/media/density,
// and the share of the rows that come (255: all).
struct EncoderPage {
    unsigned w, h;
    uint8_t flags, feed, looks, rows;
};

// Resolution indexes of fuzz_encoder.cpp.
enum : uint8_t { R600 = 0, R300 = 1, R1200 = 2, R75 = 3 };
// Flag bits and row feeds of fuzz_encoder.cpp.
enum : uint8_t { Mirror = 1, Repeat = 2, TwoSided = 4, ShortEdge = 8, Pairs = 16 };
enum : uint8_t { Commit = 0, AddExact = 1, AddLonger = 2, AddShorter = 3, AddMixed = 4, AddEmpty = 5 };

EncoderPage page(unsigned w, unsigned h, uint8_t flags = Repeat, uint8_t resx = R600, uint8_t resy = R600,
                 uint8_t feed = Commit, uint8_t rows = 255)
{
    return EncoderPage{w, h, (uint8_t)(flags | resx << 5), (uint8_t)(resy | feed << 5), 0x40, rows};
}

std::vector<uint8_t> encoder_seed(std::vector<EncoderPage> pages, const std::vector<uint8_t> &pixels)
{
    std::vector<uint8_t> seed;
    pages[0].feed = (uint8_t)(pages[0].feed | (pages.size() - 1) << 3);
    for (const EncoderPage &p : pages) {
        // The eight bytes the fuzz target reads for a page, in its order.
        // clang-format off
        uint8_t bytes[8] = {(uint8_t)(p.w - 1), (uint8_t)((p.w - 1) >> 8), (uint8_t)p.h, (uint8_t)(p.h >> 8),
                            p.flags, p.feed, p.looks, p.rows};
        // clang-format on
        seed.insert(seed.end(), bytes, bytes + 8);
    }
    seed.insert(seed.end(), pixels.begin(), pixels.end());
    return seed;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> encoder_seeds()
{
    std::vector<uint8_t> stripes = {0xFF, 0x00, 0xF0, 0x0F, 0xAA, 0x55, 0x81, 0x7E};
    std::vector<uint8_t> noise = fixture::make_page(256, 8, Pattern::Noise).rows;
    const uint8_t D = TwoSided | Repeat;
    return {
        {"job-white-32x1", encoder_seed({page(32, 1, 0)}, {})},
        {"job-stripes-200x300", encoder_seed({page(200, 300)}, stripes)},
        {"job-stripes-mirrored-200x300", encoder_seed({page(200, 300, Repeat | Mirror)}, stripes)},
        {"job-noise-odd-width-37x257", encoder_seed({page(37, 257)}, noise)},
        {"job-noise-wide-2048x40", encoder_seed({page(2048, 40)}, noise)},
        {"job-short-data-1000x513", encoder_seed({page(1000, 513, 0)}, noise)},
        {"job-no-rows-64x0", encoder_seed({page(64, 0)}, {})},
        {"job-half-the-rows-300x600", encoder_seed({page(300, 600, Repeat, R300, R300, Commit, 128)}, noise)},
        {"job-clipped-75dpi-700x1000", encoder_seed({page(700, 1000, Repeat | Mirror, R75, R75)}, stripes)},
        {"job-clipped-width-600x1200", encoder_seed({page(5000, 60, Repeat, R600, R1200)}, stripes)},
        {"job-rows-longer-past-the-height", encoder_seed({page(100, 20, Repeat, R600, R600, AddLonger)}, noise)},
        {"job-rows-shorter-mixed-empty",
         encoder_seed({page(90, 30, Repeat, R300, R300, AddShorter), page(90, 30, Repeat, R300, R300, AddMixed),
                       page(90, 30, Repeat, R300, R300, AddEmpty)},
                      noise)},
        {"job-streaming-duplex-flags",
         encoder_seed({page(64, 10, D | ShortEdge), page(64, 10), page(64, 10, D), page(64, 10, D)}, stripes)},
        {"job-pairs-three-two-sided",
         encoder_seed({page(64, 300, D | Pairs | ShortEdge), page(96, 20, D | Mirror, R1200, R1200),
                       page(128, 30, D, R300, R300)},
                      noise)},
        {"job-pairs-one-sided-after-held",
         encoder_seed({page(64, 40, D | Pairs), page(64, 40), page(64, 40, D), page(64, 40, D)}, stripes)},
    };
}

// Writes one seed; false on failure.
bool write_seed(const std::string &dir, const std::string &name, const std::vector<uint8_t> &bytes)
{
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/seed-" + name;
    if (!fixture::write_file(path, bytes)) {
        fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus CORPUS_DIR\n");
        return 2;
    }
    std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    bool ok = true;
    for (const RasterSeed &seed : raster_seeds()) {
        std::vector<uint8_t> bytes = fixture::raster_bytes(seed.pages, seed.mode);
        for (const char *target : {"fuzz_veldprint", "fuzz_veldprintd"})
            ok = write_seed(root + "/" + target, seed.name, bytes) && ok;
    }
    for (const auto &seed : encoder_seeds())
        ok = write_seed(root + "/fuzz_encoder", seed.first, seed.second) && ok;
    return ok ? 0 : 1;
}
