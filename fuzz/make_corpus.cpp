// Remakes the fuzz seed corpus: small raster jobs written with libcups'
// raster writer (plain, compressed and PWG) for the two filter targets, and
// small bitmaps for the encoder target.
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
    const cups_mode_t plain = CUPS_RASTER_WRITE, packed = CUPS_RASTER_WRITE_COMPRESSED,
                      pwg = CUPS_RASTER_WRITE_PWG;
    Page text = fixture::make_page(200, 120, Pattern::Text);
    Page marks = fixture::make_page(160, 300, Pattern::Marks, 300, 600, 3);
    Page noise = fixture::make_page(96, 64, Pattern::Noise, 600, 600, 7);
    Page tiny = fixture::make_page(1, 1, Pattern::Black);
    Page short_rows = fixture::make_page(64, 500, Pattern::Black);
    short_rows.rows.resize(short_rows.rows.size() / 50);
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
}

// One encoder seed: width, height, flags and the pixel bytes.
std::vector<uint8_t> encoder_seed(unsigned w, unsigned h, uint8_t flags, std::vector<uint8_t> pixels)
{
    std::vector<uint8_t> seed = {(uint8_t)(w - 1), (uint8_t)((w - 1) >> 8), (uint8_t)h, (uint8_t)(h >> 8), flags};
    seed.insert(seed.end(), pixels.begin(), pixels.end());
    return seed;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> encoder_seeds()
{
    std::vector<uint8_t> stripes = {0xFF, 0x00, 0xF0, 0x0F, 0xAA, 0x55, 0x81, 0x7E};
    std::vector<uint8_t> noise = fixture::make_page(256, 8, Pattern::Noise).rows;
    return {
        {"white-32x1", encoder_seed(32, 1, 0, {})},
        {"stripes-200x300", encoder_seed(200, 300, 2, stripes)},
        {"stripes-mirrored-200x300", encoder_seed(200, 300, 3, stripes)},
        {"noise-odd-width-37x257", encoder_seed(37, 257, 2, noise)},
        {"noise-wide-2048x40", encoder_seed(2048, 40, 2, noise)},
        {"short-data-1000x513", encoder_seed(1000, 513, 0, noise)},
        {"no-rows-64x0", encoder_seed(64, 0, 0, {})},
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
