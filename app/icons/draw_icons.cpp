// Draws the printers' icons at build time, in the test page's manner: black
// on white, a page with its frame, ruler ticks and grey ramp coming out of
// the printer, the printer's name in the test page's bitmap font.  The
// two-sided model has a second sheet behind the first.  Shapes are laid out
// on a grid of 48 units and drawn four times finer than the icon, then
// averaged down, so every size comes from the one drawing.
//
// usage: draw_icons OUTPUT-FOLDER
// writes oakt-SIZE.png and oakt_duplex-SIZE.png for each size, and
// oakt_icons_data.cpp, which holds them for the application.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "oakt_icons.h"
#include "printed_test_page_drawing.h"

namespace {

// Subpixels per icon pixel, in each direction.
const int Fine = 4;

// A picture of grey levels with coverage, drawn on the 48-unit grid.
class Canvas {
public:
    explicit Canvas(int size)
        : side_(size * Fine), unit_(size * Fine / 48.0), grey_(size_t(side_) * side_, 255),
          alpha_(size_t(side_) * side_, 0)
    {
    }

    // A rectangle in grid units, filled with a grey level (0 black).
    void fill(double x, double y, double w, double h, int grey)
    {
        int x0 = at(x), y0 = at(y), x1 = at(x + w), y1 = at(y + h);
        for (int row = std::max(0, y0); row < std::min(side_, y1); row++)
            for (int col = std::max(0, x0); col < std::min(side_, x1); col++) {
                grey_[size_t(row) * side_ + col] = static_cast<unsigned char>(grey);
                alpha_[size_t(row) * side_ + col] = 255;
            }
    }

    // A filled rectangle with a black outline `t` units thick inside it.
    void box(double x, double y, double w, double h, int grey, double t)
    {
        fill(x, y, w, h, 0);
        fill(x + t, y + t, w - 2 * t, h - 2 * t, grey);
    }

    // Text in the test page's font, each font pixel `cell` units square.
    void text(double x, double y, const std::string &s, double cell, int grey)
    {
        for (char c : s) {
            for (int row = 0; row < 7; row++)
                for (int col = 0; col < 5; col++)
                    if (veldapp::glyph_pixel(c, row, col))
                        fill(x + col * cell, y + row * cell, cell, cell, grey);
            x += 6 * cell;
        }
    }

    // The icon's pixels as grey and alpha pairs, each the mean of its
    // subpixels.
    std::vector<unsigned char> pixels() const
    {
        int size = side_ / Fine;
        std::vector<unsigned char> out(size_t(size) * size * 2);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                long grey = 0, alpha = 0;
                for (int sy = 0; sy < Fine; sy++)
                    for (int sx = 0; sx < Fine; sx++) {
                        size_t i = size_t(y * Fine + sy) * side_ + x * Fine + sx;
                        grey += long(grey_[i]) * alpha_[i];
                        alpha += alpha_[i];
                    }
                out[(size_t(y) * size + x) * 2] = static_cast<unsigned char>(alpha ? grey / alpha : 255);
                out[(size_t(y) * size + x) * 2 + 1] = static_cast<unsigned char>(alpha / (Fine * Fine));
            }
        return out;
    }

private:
    int at(double units) const { return static_cast<int>(std::lround(units * unit_)); }

    int side_;
    double unit_;
    std::vector<unsigned char> grey_, alpha_;
};

// A sheet of the test print: its frame, ruler ticks along the frame's top,
// lines of text and the grey ramp.
void draw_sheet(Canvas &c, double x, double y, double w, double h)
{
    c.box(x, y, w, h, 255, 1);
    double fx = x + 2.5, fy = y + 2.5, fw = w - 5, fh = h - 3.5;
    c.fill(fx, fy, fw, 0.5, 0);
    c.fill(fx, fy, 0.5, fh, 0);
    c.fill(fx + fw - 0.5, fy, 0.5, fh, 0);
    for (double tick = fx + 2; tick < fx + fw - 1; tick += 2)
        c.fill(tick, fy, 0.25, tick - fx == 10 ? 1.5 : 0.9, 0);
    c.fill(fx + 2.5, fy + 3.5, fw - 6, 1, 0);
    c.fill(fx + 2.5, fy + 6, fw - 9, 1, 0);
    static const int ramp[] = {0, 70, 130, 185, 230};
    double step = (fw - 4) / 5;
    for (int i = 0; i < 5; i++)
        c.fill(fx + 2 + i * step, fy + 9, step, 3, ramp[i]);
}

// The whole icon: the sheets, the printer, its name and its output tray.
Canvas draw_icon(int size, bool two_sided)
{
    Canvas c(size);
    c.box(8, 38, 32, 5, 170, 1);  // output tray
    c.box(3, 19, 42, 21, 70, 1);  // body
    c.fill(4, 20, 40, 4, 120);    // its top, in the light
    if (two_sided)
        draw_sheet(c, 17, 1, 22, 21);
    draw_sheet(c, 11, 4, 22, 21);
    c.fill(8, 23, 32, 1.5, 0);  // the slot the sheet comes out of
    // The name on the front, centred on whole units so that it stays sharp
    // at 48 pixels, one unit to a pixel.
    std::string name = two_sided ? "OAKT 2" : "OAKT";
    int width = 6 * static_cast<int>(name.size()) - 1;
    c.text((48 - width + 1) / 2, 28, name, 1, 255);
    return c;
}

void write_png_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp)
{
}

// The icon as a grey and alpha PNG; empty when libpng fails.
std::vector<unsigned char> png_bytes(const Canvas &c, int size)
{
    std::vector<unsigned char> out, pixels = c.pixels();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, write_png_bytes, flush_nothing);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; y++)
        png_write_row(png, &pixels[size_t(y) * size * 2]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    return (f && fclose(f) == 0) && ok;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 1;
    }
    std::string dir = argv[1];
    std::string code = "// Made by draw_icons.cpp at build time: do not edit.\n#include \"oakt_icons.h\"\n\n"
                       "namespace veldapp {\n\nnamespace {\n\n";
    for (const char *model : {"oakt", "oakt_duplex"})
        for (int size : veldapp::icon_sizes) {
            std::vector<unsigned char> png = png_bytes(draw_icon(size, std::string(model) == "oakt_duplex"), size);
            std::string name = std::string(model) + "-" + std::to_string(size);
            if (png.empty() || !write_file(dir + "/" + name + ".png", std::string(png.begin(), png.end()))) {
                fprintf(stderr, "draw_icons: cannot write %s/%s.png\n", dir.c_str(), name.c_str());
                return 1;
            }
            code += "const unsigned char " + std::string(model) + "_" + std::to_string(size) + "[] = {";
            for (size_t i = 0; i < png.size(); i++)
                code += (i % 16 ? "" : "\n   ") + std::string(" ") + std::to_string(png[i]) + ",";
            code += "\n};\n\n";
        }
    code += "}  // namespace\n\nconst IconPng *oakt_icons(bool two_sided)\n{\n";
    for (const char *model : {"oakt", "oakt_duplex"}) {
        code += std::string("    static const IconPng ") +
                (std::string(model) == "oakt" ? "one_sided_set" : "two_sided_set") + "[3] = {";
        for (int size : veldapp::icon_sizes) {
            std::string array = std::string(model) + "_" + std::to_string(size);
            code += "{" + array + ", sizeof " + array + "}, ";
        }
        code += "};\n";
    }
    code += "    return two_sided ? two_sided_set : one_sided_set;\n}\n\n}  // namespace veldapp\n";
    if (!write_file(dir + "/oakt_icons_data.cpp", code)) {
        fprintf(stderr, "draw_icons: cannot write %s/oakt_icons_data.cpp\n", dir.c_str());
        return 1;
    }
    return 0;
}
