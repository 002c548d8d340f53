// Drawing the test page: rectangles, a 5x7 bitmap font scaled to any size,
// and a halftoned ramp, in page pixels.
#include "printed_test_page_drawing.h"

#include <algorithm>
#include <cstdio>

#include <cups/raster.h>

#include "text_format.h"

namespace veldapp {

namespace {

// The printable characters from ' ' to '~', 5 pixels wide and 7 high: one
// byte per row, top row first, the leftmost pixel in bit 4.
const unsigned char font[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // space !
    {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},  // " #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // $ %
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00},  // & '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // ( )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // * +
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // , -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // . /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 0 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 2 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 4 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 6 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 8 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},  // : ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // < =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // > ?
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11},  // @ A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // B C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // D E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // F G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // H I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // J K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // L M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // N O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // P Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // R S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // T U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // V W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},  // X Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},  // Z [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},  // \ ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},  // ^ _
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},  // ` a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},  // b c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},  // d e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // f g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // h i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},  // j k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},  // l m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},  // n o
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},  // p q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},  // r s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},  // t u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},  // v w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // x y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // z {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // | }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},                                              // ~
};

// Glyph cells are 6 pixels wide (one of spacing) and 7 high.
const int CellWidth = 6, CellHeight = 7;

// The largest page side drawn, in pixels.
const int MaxSide = 32767;

// A page being drawn, with lengths in millimetres at its resolution.
class Canvas {
public:
    Canvas(PageImage &page, int resolution) : page_(page), resolution_(resolution) {}

    // Pixels for a length in millimetres, at least one.
    int px(double mm) const { return std::max(1, static_cast<int>(mm * resolution_ / 25.4 + 0.5)); }

    // Blackens the pixels of a rectangle, clipped to the page.
    void fill(int x, int y, int w, int h)
    {
        int x0 = std::max(0, x), y0 = std::max(0, y);
        int x1 = std::min(page_.width, x + w), y1 = std::min(page_.height, y + h);
        for (int row = y0; row < y1; row++) {
            unsigned char *line = &page_.bits[size_t(row) * page_.bytes_per_line];
            for (int col = x0; col < x1; col++)
                line[col / 8] |= static_cast<unsigned char>(0x80 >> (col % 8));
        }
    }

    // A rectangle's outline, `t` pixels thick, inside its bounds.
    void outline(int x, int y, int w, int h, int t)
    {
        fill(x, y, w, t);
        fill(x, y + h - t, w, t);
        fill(x, y, t, h);
        fill(x + w - t, y, t, h);
    }

    // Text with its top-left corner at x, y in cells of `cell` pixels.
    void text(int x, int y, const std::string &s, int cell)
    {
        for (char c : s) {
            int drop = c == 'g' ? cell : 0;  // its descender below the line
            for (int row = 0; row < CellHeight; row++)
                for (int col = 0; col < 5; col++)
                    if (glyph_pixel(c, row, col))
                        fill(x + col * cell, y + drop + row * cell, cell, cell);
            x += CellWidth * cell;
        }
    }

    // The cell size that gives text `height_mm` high, made smaller to fit
    // `s` into `width` pixels.
    int cell_for(const std::string &s, double height_mm, int width) const
    {
        int cell = std::max(1, px(height_mm) / CellHeight);
        int fit = width / std::max<int>(1, CellWidth * static_cast<int>(s.size()));
        return std::max(1, std::min(cell, fit));
    }

    // A rectangle filled with ink coverage `level` (0..255) through the
    // halftone, anchored to the page so neighbouring patches line up.
    void halftone_fill(int x, int y, int w, int h, int level, const Halftone &halftone)
    {
        for (int row = std::max(0, y); row < std::min(page_.height, y + h); row++)
            for (int col = std::max(0, x); col < std::min(page_.width, x + w); col++)
                if (level > halftone[row & 15][col & 15])
                    fill(col, row, 1, 1);
    }

private:
    PageImage &page_;
    int resolution_;
};

// Millimetre ticks along the top edge (downwards) and the left edge
// (rightwards) from the frame's corner, numbered every centimetre.
void draw_rulers(Canvas &c, const PrintableArea &area, int frame)
{
    int tick = std::max(1, c.px(0.15));
    int label_cell = std::max(1, c.px(2.0) / CellHeight);
    for (int mm = 1;; mm++) {
        int at = c.px(mm);
        bool across = at + tick <= area.width - frame, down = at + tick <= area.height - frame;
        if (!across && !down)
            break;
        double len = mm % 10 == 0 ? 5.0 : mm % 5 == 0 ? 3.0 : 1.5;
        if (across)
            c.fill(at, frame, tick, c.px(len));
        if (down)
            c.fill(frame, at, c.px(len), tick);
        if (mm % 10 == 0) {
            std::string n = std::to_string(mm);
            int text_w = static_cast<int>(n.size()) * CellWidth * label_cell;
            if (across && at + text_w / 2 < area.width - frame)
                c.text(at - text_w / 2, frame + c.px(5.8), n, label_cell);
            if (down && at + CellHeight * label_cell < area.height - frame)
                c.text(frame + c.px(5.8), at - CellHeight * label_cell / 2, n, label_cell);
        }
    }
}

// The settings the page prints with, one per line.
std::vector<std::string> settings_lines(const TestPageSpec &spec, const PrintableArea &area)
{
    auto mm = [&](int pixels) { return pixels * 25.4 / spec.resolution; };
    return {
        spec.model,
        "Resolution: " + std::to_string(spec.resolution) + " dpi",
        "Paper: " + spec.paper + format(" (%.1f x %.1f mm)", spec.width_hmm / 100.0, spec.length_hmm / 100.0),
        "Media type: " + spec.media_type,
        "Darkness: " + std::to_string(spec.darkness_configured) + " configured, " +
            std::to_string(spec.darkness_default) + " default",
        std::string("Mirror: ") + (spec.mirror ? "on" : "off"),
        "Printable area: " + format("%.1f x %.1f mm", mm(area.width), mm(area.height)),
    };
}

}  // namespace

bool glyph_pixel(char c, int row, int col)
{
    int index = (c >= ' ' && c <= '~') ? c - ' ' : '?' - ' ';
    return row >= 0 && row < CellHeight && col >= 0 && col < 5 && (font[index][row] & (0x10 >> col));
}

PrintableArea printable_area(const TestPageSpec &spec)
{
    return printable_area(spec.width_hmm, spec.length_hmm, spec.resolution);
}

int test_page_count(const TestPageSpec &spec)
{
    return spec.two_sided ? 2 : 1;
}

PageImage draw_test_page(const TestPageSpec &spec, int number, const Halftone &halftone)
{
    PageImage page;
    int width = page_pixels(spec.width_hmm, spec.resolution), height = page_pixels(spec.length_hmm, spec.resolution);
    if (spec.resolution <= 0 || width <= 0 || height <= 0 || width > MaxSide || height > MaxSide)
        return page;
    PrintableArea area = printable_area(spec);
    if (area.width <= 0 || area.height <= 0)
        return page;
    page.width = width;
    page.height = height;
    page.bytes_per_line = (width + 7) / 8;
    page.bits.assign(size_t(page.bytes_per_line) * height, 0);
    Canvas c(page, spec.resolution);

    // The printable area's frame, its outer edge on the area's edge.
    int frame = c.px(0.5);
    c.outline(0, 0, area.width, area.height, frame);
    draw_rulers(c, area, frame);

    // The content, inside the rulers.
    int left = c.px(12), top = c.px(12), right = area.width - c.px(6);
    int w = right - left, y = top;
    if (w <= 0)
        return page;
    std::string big = spec.two_sided ? "Test page " + std::to_string(number) : "Test page";
    int cell = c.cell_for(big, 12.0, w);
    c.text(left, y, big, cell);
    y += (CellHeight + 3) * cell;
    if (spec.two_sided) {
        std::string side = number == 1 ? "Front: page 2 is on the back" : "Back: page 2, behind page 1";
        int side_cell = c.cell_for(side, 5.0, w);
        c.text(left, y, side, side_cell);
        y += (CellHeight + 4) * side_cell;
    }
    for (const std::string &line : settings_lines(spec, area)) {
        int line_cell = c.cell_for(line, 3.5, w);
        c.text(left, y, line, line_cell);
        y += (CellHeight + 3) * line_cell;
    }

    // The grey ramp: eleven patches from white to black through the
    // printer's halftone, each labelled with its coverage.
    y += c.px(4);
    int patch_h = c.px(15), steps = 11, patch_w = w / steps;
    if (patch_w > 0 && y + patch_h < area.height - c.px(10)) {
        for (int i = 0; i < steps; i++)
            c.halftone_fill(left + i * patch_w, y, patch_w, patch_h, i * 255 / (steps - 1), halftone);
        c.outline(left, y, patch_w * steps, patch_h, std::max(1, c.px(0.2)));
        int label_y = y + patch_h + c.px(1.5);
        for (int i = 0; i < steps; i++) {
            std::string label = std::to_string(i * 10) + "%";
            int label_cell = c.cell_for(label, 2.5, patch_w - c.px(1));
            c.text(left + i * patch_w + c.px(0.5), label_y, label, label_cell);
        }
    }
    return page;
}

bool write_test_print(const std::string &path, const TestPageSpec &spec, const Halftone &halftone, std::string &why)
{
    pwg_media_t *media = pwgMediaForPWG(spec.paper.c_str());
    if (!media) {
        why = "unknown paper size " + spec.paper;
        return false;
    }
    cups_page_header2_t header;
    if (!cupsRasterInitPWGHeader(&header, media, "black_1", spec.resolution, spec.resolution,
                                 spec.two_sided ? "two-sided-long-edge" : "one-sided", nullptr)) {
        why = cupsLastErrorString();
        return false;
    }
    // The page's size as the spec gives it, which PAPPL's header has too.
    header.cupsWidth = static_cast<unsigned>(page_pixels(spec.width_hmm, spec.resolution));
    header.cupsHeight = static_cast<unsigned>(page_pixels(spec.length_hmm, spec.resolution));
    header.cupsBytesPerLine = (header.cupsWidth + 7) / 8;
    int pages = test_page_count(spec);
    header.cupsInteger[0] = static_cast<unsigned>(pages);  // total page count
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) {
        why = "cannot create " + path;
        return false;
    }
    cups_raster_t *raster = cupsRasterOpen(fileno(fp), CUPS_RASTER_WRITE_PWG);
    bool ok = raster != nullptr;
    for (int n = 1; ok && n <= pages; n++) {
        PageImage page = draw_test_page(spec, n, halftone);
        if (page.bits.empty() || page.width != static_cast<int>(header.cupsWidth)) {
            why = "the test page cannot be drawn at this size and resolution";
            ok = false;
            break;
        }
        ok = cupsRasterWriteHeader2(raster, &header) &&
             cupsRasterWritePixels(raster, page.bits.data(), static_cast<unsigned>(page.bits.size())) ==
                 page.bits.size();
        if (!ok)
            why = "cannot write " + path;
    }
    if (raster)
        cupsRasterClose(raster);
    if (fclose(fp) != 0 && ok) {
        why = "cannot write " + path;
        ok = false;
    }
    if (!ok)
        remove(path.c_str());
    return ok;
}

}  // namespace veldapp
