// fuzz_encoder: page settings and rows from the input bytes straight into
// the core's job encoder, both rules; the stream read back with the stream
// reader, every band decoded with libjbig, and each page compared with the
// rows that were fed, as the printer must print them.
//
// Input: one to four page headers of 8 bytes, then the pixel bytes.
//   0-1  width (little-endian), modulo MaxWidth, plus 1
//   2-3  height, modulo MaxHeight
//   4    bit 0 mirror, bit 1 repeat the pixel bytes to fill the page
//        (else white after them), bit 2 two-sided, bit 3 short-edge
//        binding, bit 4 (first page) pages in pairs, bits 5-7 horizontal
//        resolution
//   5    bits 0-2 vertical resolution, bits 3-4 (first page) pages after
//        this one, bits 5-7 how the rows are fed
//   6    copies (bits 0-1), media type (bits 2-4), density (bits 5-7)
//   7    how many rows come, in 1/255 of the height (255: every row, and
//        beyond the height when the rows are fed longer)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "job_encoder.h"
#include "oaktread.h"
#include "page_settings.h"

namespace {

const unsigned MaxWidth = 8192;
const unsigned MaxHeight = 2100;
const size_t MaxPageImage = 256u << 10;
const int Resolutions[8] = {600, 300, 1200, 75, 150, 100, 7, 33};

[[noreturn]] void fail(const char *what, long a, long b)
{
    fprintf(stderr, "%s (%ld, %ld)\n", what, a, b);
    abort();
}

enum RowFeed { Commit, AddExact, AddLonger, AddShorter, AddMixed, AddEmpty, CommitThenAdd, AddOneByte };

struct TestPage {
    veld::PageSettings settings;
    RowFeed feed = Commit;
    int rows_sent = 0;
    std::vector<uint8_t> rows;    // rows_sent rows of bytes_per_line, as fed
    std::vector<size_t> lengths;  // the length each row is fed with (add_row)
};

// The header the settings stand for, checked as the filter checks a page.
bool printable(const veld::PageSettings &s)
{
    cups_page_header2_t h;
    memset(&h, 0, sizeof h);
    h.cupsBitsPerPixel = 1;
    h.cupsBitsPerColor = 1;
    h.cupsWidth = (unsigned)s.width;
    h.cupsHeight = (unsigned)s.height;
    h.cupsBytesPerLine = (unsigned)s.bytes_per_line;
    h.HWResolution[0] = (unsigned)s.resolution_x;
    h.HWResolution[1] = (unsigned)s.resolution_y;
    return veld::page_header_problem(h) == nullptr;
}

bool read_pages(const uint8_t *data, size_t size, veld::JobRule &rule, std::vector<TestPage> &pages)
{
    if (size < 8)
        return false;
    size_t count = 1 + ((data[5] >> 3) & 3);
    if (size < 8 * count)
        count = size / 8;
    rule = data[4] & 16 ? veld::JobRule::DuplexPairs : veld::JobRule::Streaming;
    const uint8_t *pixels = data + 8 * count;
    size_t n = size - 8 * count;
    size_t used = 0;
    for (size_t k = 0; k < count; k++) {
        const uint8_t *h = data + 8 * k;
        TestPage p;
        veld::PageSettings &s = p.settings;
        s.width = 1 + (int)((h[0] | h[1] << 8) % MaxWidth);
        s.height = (int)((h[2] | h[3] << 8) % MaxHeight);
        s.bytes_per_line = (s.width + 7) / 8;
        s.mirror = h[4] & 1;
        bool repeat = h[4] & 2;
        s.duplex = h[4] & 4;
        s.short_edge_binding = h[4] & 8;
        s.resolution_x = Resolutions[h[4] >> 5];
        s.resolution_y = Resolutions[h[5] & 7];
        p.feed = (RowFeed)(h[5] >> 5);
        s.copies = 1 + (h[6] & 3);
        s.media_type = (h[6] >> 2) & 7;
        s.density = h[6] >> 5 > 4 ? 4 : h[6] >> 5;
        s.paper_code = (int)k + 1;
        if (!printable(s))
            return false;
        veld::PageGeometry g = veld::page_geometry(s);
        if ((size_t)g.kept_bytes_per_row * (size_t)g.kept_height > MaxPageImage)
            return false;
        // Rows past the height are fed too when all rows come longer.
        p.rows_sent = h[7] == 255 ? s.height + (p.feed == AddLonger ? 3 : 0) : s.height * h[7] / 255;
        size_t bpl = (size_t)s.bytes_per_line;
        p.rows.assign(bpl * (size_t)p.rows_sent, 0);
        for (size_t i = 0; i < p.rows.size() && n; i++, used++) {
            if (used >= n && !repeat)
                break;
            p.rows[i] = pixels[used % n];
        }
        for (int y = 0; y < p.rows_sent; y++) {
            size_t extra = 1 + (size_t)(y % 5);
            switch (p.feed) {
            case AddLonger:
                p.lengths.push_back(bpl + extra);
                break;
            case AddShorter:
                p.lengths.push_back(bpl > extra ? bpl - extra : 0);
                break;
            case AddMixed:
                p.lengths.push_back(y % 3 == 0 ? bpl + extra : y % 3 == 1 ? bpl / 2 : bpl);
                break;
            case AddEmpty:
                p.lengths.push_back(0);
                break;
            case AddOneByte:
                p.lengths.push_back(1);
                break;
            default:
                p.lengths.push_back(bpl);
                break;
            }
        }
        pages.push_back(p);
    }
    return true;
}

// The page as the printer must print it: each row as fed (cut to the
// raster's bytes, white after a short row), white to the image width,
// cut to the kept size, mirrored over the kept width when asked, white
// where no row came.
std::vector<uint8_t> expected_image(const TestPage &p)
{
    const veld::PageSettings &s = p.settings;
    veld::PageGeometry g = veld::page_geometry(s);
    size_t out_bpl = (size_t)g.kept_bytes_per_row, bpl = (size_t)s.bytes_per_line;
    std::vector<uint8_t> image(out_bpl * (size_t)g.kept_height, 0);
    for (size_t y = 0; y < (size_t)p.rows_sent && y < (size_t)g.kept_height; y++) {
        size_t taken = p.lengths[y] < bpl ? p.lengths[y] : bpl;
        for (size_t x = 0; x < taken * 8 && x < (size_t)g.kept_width; x++) {
            if (!(p.rows[y * bpl + x / 8] & (0x80 >> (x % 8))))
                continue;
            size_t to = s.mirror ? (size_t)g.kept_width - 1 - x : x;
            image[y * out_bpl + to / 8] |= (uint8_t)(0x80 >> (to % 8));
        }
    }
    return image;
}

veld::Status feed_page(veld::JobEncoder &encoder, const TestPage &p)
{
    size_t bpl = (size_t)p.settings.bytes_per_line;
    std::vector<uint8_t> row;
    veld::Status s;
    for (int y = 0; s.ok() && y < p.rows_sent; y++) {
        const uint8_t *from = p.rows.data() + (size_t)y * bpl;
        bool commit = p.feed == Commit || (p.feed == CommitThenAdd && y % 2 == 0);
        if (commit) {
            memcpy(encoder.next_row(), from, bpl);
            s = encoder.commit_row();
        } else {
            row.assign(from, from + bpl);
            row.resize(p.lengths[(size_t)y] > bpl ? p.lengths[(size_t)y] : bpl, 0xA5);
            s = encoder.add_row(row.data(), p.lengths[(size_t)y]);
        }
    }
    return s;
}

// The order the pages go out in, by the rule: page indexes, and -1 - k for
// the blank page completing page k.
std::vector<int> expected_order(veld::JobRule rule, const std::vector<TestPage> &pages)
{
    std::vector<int> order;
    int held = -1;
    for (int k = 0; k < (int)pages.size(); k++) {
        if (rule == veld::JobRule::Streaming) {
            order.push_back(k);
            continue;
        }
        bool duplex = pages[(size_t)k].settings.duplex;
        if (!duplex) {
            if (held >= 0)
                order.push_back(held);
            held = -1;
            order.push_back(k);
        } else if ((k + 1) % 2 == 1) {
            held = k;
        } else {
            order.push_back(k);
            if (held >= 0)
                order.push_back(held);
            held = -1;
        }
    }
    if (held >= 0) {
        order.push_back(-1 - held);
        order.push_back(held);
    }
    return order;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    veld::JobRule rule;
    std::vector<TestPage> pages;
    if (!read_pages(data, size, rule, pages))
        return -1;

    char *buffer = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&buffer, &length);
    {
        veld::FileSink sink(out);
        veld::JobEncoder encoder(rule, sink, [] { return (time_t)1767613425; });
        for (const TestPage &p : pages) {
            veld::Status s = encoder.start_page(p.settings);
            if (s.ok())
                s = feed_page(encoder, p);
            if (s.ok())
                s = encoder.end_page();
            if (s.ok())
                s = encoder.deliver_page();
            if (!s.ok())
                fail("the encoder failed", s.kind, s.step);
        }
        veld::Status s = encoder.finish();
        if (!s.ok())
            fail("finishing the job failed", s.kind, s.step);
    }
    fclose(out);
    std::vector<uint8_t> stream(buffer, buffer + length);
    free(buffer);

    oakt::Printout printout = oakt::read_printout(stream.data(), stream.size());
    if (!printout.problems.empty()) {
        fprintf(stderr, "%s\n", printout.problems[0].c_str());
        fail("the stream does not read back", (long)printout.problems.size(), 0);
    }
    std::vector<int> order = expected_order(rule, pages);
    if (printout.stream.docs.size() != order.size())
        fail("documents written, due", (long)printout.stream.docs.size(), (long)order.size());
    bool previous_duplex = false;
    for (size_t i = 0; i < order.size(); i++) {
        bool blank = order[i] < 0;
        const TestPage &p = pages[(size_t)(blank ? -1 - order[i] : order[i])];
        const veld::PageSettings &s = p.settings;
        const oakt::Document &d = printout.stream.docs[i];
        veld::PageGeometry g = veld::page_geometry(s);
        if (d.paper != (uint32_t)s.paper_code || d.copies != (uint32_t)s.copies || d.media != (uint32_t)s.media_type ||
            d.density != (uint32_t)s.density)
            fail("the page's settings are not its own", (long)i, (long)d.paper);
        if (d.width != (uint32_t)g.kept_width || d.height != (uint32_t)g.kept_height ||
            d.resx != (uint32_t)s.resolution_x || d.resy != (uint32_t)s.resolution_y ||
            d.offset_left != (uint32_t)g.left_offset)
            fail("the image plane is not the page's geometry", (long)d.width, (long)d.height);
        if (d.copies_duplex != (s.duplex ? 0u : 0xFFFFFFFFu))
            fail("the copies record's duplex field", (long)i, (long)d.copies_duplex);
        uint32_t duplex = rule == veld::JobRule::Streaming ? previous_duplex : s.duplex;
        uint32_t short_edge = rule == veld::JobRule::Streaming ? 0 : s.short_edge_binding;
        if (d.duplex != duplex || d.short_edge != short_edge)
            fail("the duplex record", (long)d.duplex, (long)d.short_edge);
        previous_duplex = s.duplex;
        std::vector<uint8_t> want = blank ? std::vector<uint8_t>(printout.pages[i].bits.size(), 0) : expected_image(p);
        if (printout.pages[i].bits != want)
            fail("the decoded page differs from the rows fed", (long)i, blank);
    }
    return 0;
}
