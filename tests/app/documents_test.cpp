// The application's document filters against documents that go wrong: a
// PostScript program that never ends a page and is canceled, broken PNGs,
// documents Ghostscript cannot render.  Each ends in its own state with
// its reason, nothing of it reaches the printer, Ghostscript is gone, and
// the printer prints the next job.  Both printers take the same troubles
// at once.  Valid PNGs of every colour type print pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "app_fixture.h"
#include "app_server.h"
#include "raster_fixture.h"

namespace {

using apptest::AppServer;
using apptest::JobResult;

// A black-and-white picture, true = black: a frame one pixel wide, so that
// the printed picture is the bounding box of the black pixels, with blocks
// and scattered pixels inside.
struct Picture {
    unsigned width, height;
    std::vector<bool> black;
    bool at(unsigned x, unsigned y) const { return black[static_cast<size_t>(y) * width + x]; }
};

Picture make_picture(unsigned width, unsigned height, unsigned seed)
{
    Picture p{width, height, std::vector<bool>(static_cast<size_t>(width) * height)};
    std::mt19937 random(seed);
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++) {
            bool frame = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            bool block = (x / 12 + y / 12) % 3 == 0;
            p.black[static_cast<size_t>(y) * width + x] = frame || block || random() % 7 == 0;
        }
    return p;
}

// A PNG pixel format and how it marks white: as white, or as a
// transparent pixel of another colour, which must print white.
struct Format {
    const char *name;
    int color_type, bit_depth;
    bool interlaced;
    enum { Opaque, Alpha, Trns } white;
};

// Writes one sample of `bits` bits at sample index i of a row.
void put_sample(std::vector<uint8_t> &row, size_t i, int bits, unsigned value)
{
    if (bits == 16) {
        row[2 * i] = static_cast<uint8_t>(value >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(value);
    } else if (bits == 8) {
        row[i] = static_cast<uint8_t>(value);
    } else {
        size_t bit = i * bits;
        row[bit / 8] |= static_cast<uint8_t>(value << (8 - bits - bit % 8));
    }
}

// The picture as a PNG of the format, with a pHYs chunk of `ppi`.
std::vector<uint8_t> encode_png(const Picture &p, const Format &f, unsigned ppi)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write " << f.name;
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp w, png_bytep data, png_size_t size) {
            auto *bytes = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(w));
            bytes->insert(bytes->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, p.width, p.height, f.bit_depth, f.color_type,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    unsigned max = (1u << f.bit_depth) - 1;
    // Palette: 0 black; 1 white, or a red made transparent.
    png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
    png_byte palette_alpha[2] = {255, 0};
    png_color_16 transparent_grey{};
    transparent_grey.gray = static_cast<png_uint_16>(max / 2);
    if (f.color_type == PNG_COLOR_TYPE_PALETTE) {
        if (f.white == Format::Trns)
            palette[1] = {255, 0, 0};
        png_set_PLTE(png, info, palette, 2);
        if (f.white == Format::Trns)
            png_set_tRNS(png, info, palette_alpha, 2, nullptr);
    } else if (f.white == Format::Trns) {
        png_set_tRNS(png, info, nullptr, 0, &transparent_grey);
    }
    unsigned ppm = (ppi * 10000 + 127) / 254;
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);

    int channels = png_get_channels(png, info);
    size_t row_bytes = (static_cast<size_t>(p.width) * channels * f.bit_depth + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(p.height, std::vector<uint8_t>(row_bytes, 0));
    std::vector<png_bytep> pointers;
    bool colour = (f.color_type & PNG_COLOR_MASK_COLOR) && f.color_type != PNG_COLOR_TYPE_PALETTE;
    for (unsigned y = 0; y < p.height; y++) {
        for (unsigned x = 0; x < p.width; x++) {
            bool black = p.at(x, y);
            size_t i = static_cast<size_t>(x) * channels;
            if (f.color_type == PNG_COLOR_TYPE_PALETTE) {
                put_sample(rows[y], i, f.bit_depth, black ? 0 : 1);
                continue;
            }
            // Colour samples: black, white, or the colour under a transparent pixel.
            unsigned value = black ? 0 : f.white == Format::Opaque ? max : f.white == Format::Trns ? max / 2 : 0;
            for (int c = 0; c < (colour ? 3 : 1); c++)
                put_sample(rows[y], i + c, f.bit_depth, value);
            if (f.white == Format::Alpha)
                put_sample(rows[y], i + (colour ? 3 : 1), f.bit_depth, black ? max : 0);
        }
        pointers.push_back(rows[y].data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void put_u32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk with its length and CRC.
void put_chunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &data)
{
    put_u32(png, static_cast<uint32_t>(data.size()));
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    put_u32(png, static_cast<uint32_t>(crc));
}

const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// An 8-bit grey PNG declaring width x height whose image data, well
// compressed and well framed, holds only `rows` white rows.
std::vector<uint8_t> png_with_rows(uint32_t width, uint32_t height, uint32_t rows)
{
    std::vector<uint8_t> png(png_signature, png_signature + 8), ihdr;
    put_u32(ihdr, width);
    put_u32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    put_chunk(png, "IHDR", ihdr);
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < rows; y++) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), width, 0xff);
    }
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf size = static_cast<uLongf>(packed.size());
    EXPECT_EQ(compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    packed.resize(size);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

// Where the black pixels of a printed page lie; all zeros for a blank page.
struct Box {
    unsigned left = 0, top = 0, width = 0, height = 0;
};

bool pixel(const oakt::Bitmap &b, unsigned x, unsigned y)
{
    return (b.bits[static_cast<size_t>(y) * ((b.width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
}

Box black_box(const oakt::Bitmap &b)
{
    unsigned left = b.width, top = b.height, right = 0, bottom = 0;
    for (unsigned y = 0; y < b.height; y++)
        for (unsigned x = 0; x < b.width; x++)
            if (pixel(b, x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (left > right)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// The picture's pixels that differ on the printed page inside the box.
size_t differences(const oakt::Bitmap &page, const Box &box, const Picture &p)
{
    size_t wrong = 0;
    for (unsigned y = 0; y < p.height && y < box.height; y++)
        for (unsigned x = 0; x < p.width && x < box.width; x++)
            wrong += pixel(page, box.left + x, box.top + y) != p.at(x, y);
    return wrong;
}

// A child process of the server: zombies too, whose command line is empty.
struct Child {
    pid_t pid;
    char state;
    std::string command;  // the arguments, space-separated
};

std::vector<Child> children_of(pid_t parent)
{
    std::vector<Child> children;
    DIR *proc = opendir("/proc");
    if (!proc)
        return children;
    while (dirent *entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::string dir = std::string("/proc/") + entry->d_name;
        std::string stat = cupsenv::read_text(dir + "/stat");
        size_t close = stat.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close == std::string::npos || sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 ||
            ppid != parent)
            continue;
        std::string command = cupsenv::read_text(dir + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        children.push_back({static_cast<pid_t>(atoi(entry->d_name)), state, command});
    }
    closedir(proc);
    return children;
}

std::string describe(const std::vector<Child> &children)
{
    std::string text;
    for (const Child &c : children)
        text += std::to_string(c.pid) + " " + c.state + " " + c.command + "\n";
    return text;
}

// The Ghostscript working on a job: PAPPL names the job's spooled
// document p<printer id>j<job id in nine digits>-<job name>.<extension>,
// and job ids count per printer.
pid_t ghostscript_of(pid_t server, int job_id, const std::string &job_name)
{
    char mark[64];
    snprintf(mark, sizeof mark, "j%09d-%s.", job_id, job_name.c_str());
    for (const Child &c : children_of(server))
        if (c.command.rfind("gs ", 0) == 0 && c.command.find(mark) != std::string::npos)
            return c.pid;
    return 0;
}

std::string ipp_request(const std::string &operation, int job_id, const std::string &lines)
{
    return apptest::ipp_test(operation, "  ATTR integer job-id " + std::to_string(job_id) +
                                            "\n  ATTR name requesting-user-name tester\n" + lines +
                                            "  STATUS successful-ok\n");
}

class AppDocuments : public apptest::ServerTest {
protected:
    AppDocuments() : ServerTest({{"simplex", "oakt"}, {"duplex", "oakt_duplex"}}) {}

    std::string file(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        std::string path = server_->dir() + "/" + name;
        EXPECT_TRUE(fixture::write_file(path, bytes));
        return path;
    }

    std::string text_file(const std::string &name, const std::string &text)
    {
        return file(name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    // The job's job-state-reasons keywords, comma-separated.
    std::string reasons(const std::string &printer, int job_id)
    {
        proc::Result r = server_->ipptool(
            server_->printer_uri(printer),
            ipp_request("Get-Job-Attributes", job_id,
                        "  ATTR keyword requested-attributes job-state-reasons\n  DISPLAY job-state-reasons\n"));
        std::string out(r.out.begin(), r.out.end());
        std::smatch m;
        static const std::regex keywords(R"(job-state-reasons \([^)]*\) = ([a-z,-]+))");
        return std::regex_search(out, m, keywords) ? std::string(m[1]) : "";
    }

    // The job's job-impressions-completed, -1 when unknown.
    int impressions(const std::string &printer, int job_id)
    {
        proc::Result r = server_->ipptool(server_->printer_uri(printer),
                                          ipp_request("Get-Job-Attributes", job_id,
                                                      "  ATTR keyword requested-attributes job-impressions-completed\n"
                                                      "  DISPLAY job-impressions-completed\n"));
        std::string out(r.out.begin(), r.out.end());
        std::smatch m;
        static const std::regex count(R"(job-impressions-completed \(integer\) = (\d+))");
        return std::regex_search(out, m, count) ? std::stoi(m[1]) : -1;
    }

    // Sends a document under a name of its own; the job id or 0.
    int submit(const std::string &printer, const std::string &path, const std::string &format,
               const std::vector<std::string> &attributes, const std::string &name)
    {
        std::string why;
        int id = server_->submit(printer, path, format, attributes, why, name);
        EXPECT_GT(id, 0) << why;
        return id;
    }
};

// A document that goes wrong, when it is canceled, how its job must end
// and how many pages of it reach the printer.
enum class Cancel { No, WhileRendering, AfterFirstPage };

struct Trouble {
    const char *name;
    std::string path;
    const char *format;
    Cancel cancel;
    const char *state;
    const char *reason;  // "" when none is expected
    size_t pages;
};

TEST_F(AppDocuments, TroubleEndsTheJobAndThePrinterGoesOn)
{
    // A JPEG, but sent as a PNG.
    std::string jpeg = server_->dir() + "/page.jpg";
    proc::Result gs =
        cupsenv::run_tool("gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=jpeggray", "-r50",
                                 "-sOutputFile=" + jpeg, std::string(VELDPRINT_CUPS_TEST_DATA) + "/pages.ps"});
    ASSERT_EQ(gs.status, 0) << gs.err;
    // A JPEG with an unknown marker after its image (a fuzzer's): libjpeg
    // fails it only once the image is read and printed.
    const std::string bad_marker_jpeg = std::string(VELDPRINT_CUPS_TEST_DATA) + "/jpeg-bad-marker-after-image.jpg";
    std::vector<uint8_t> random_bytes(png_signature, png_signature + 8);
    std::mt19937 random(19);
    for (int i = 0; i < 4096; i++)
        random_bytes.push_back(static_cast<uint8_t>(random()));
    Picture noise = make_picture(400, 400, 5);
    std::vector<uint8_t> cut = encode_png(noise, {"grey", PNG_COLOR_TYPE_GRAY, 8, false, Format::Opaque}, 300);
    cut.resize(cut.size() * 3 / 5);

    // An Apple raster page 2^28 pixels wide and 100 high at 300 dpi, 8-bit
    // grey, its rows one line white to the end, repeated: 46 bytes.
    std::vector<uint8_t> wide_urf = {'U', 'N', 'I', 'R', 'A', 'S', 'T', 0, 0, 0, 0, 1};
    const uint8_t wide_page[32] = {8, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 100, 0, 0, 1, 44};
    wide_urf.insert(wide_urf.end(), wide_page, wide_page + 32);
    wide_urf.insert(wide_urf.end(), {99, 0x80});
    // The same page 2^29 + 64 pixels wide: 8 bits a pixel make its line
    // 2^32 + 512 bits, 64 bytes once wrapped to 32 bits.
    std::vector<uint8_t> wrapping_urf = wide_urf;
    const uint8_t wrapping_width[4] = {0x20, 0, 0, 0x40};
    std::copy(wrapping_width, wrapping_width + 4, wrapping_urf.begin() + 12 + 12);

    // A page with a line across it.
    const std::string page = "72 72 moveto 400 600 lineto 8 setlinewidth stroke showpage\n";
    const char *format_error = "document-format-error";
    const std::vector<Trouble> troubles = {
        {"PostScript that never ends a page, canceled", text_file("loop.ps", "%!PS\n{ 1 pop } loop\n"),
         "application/postscript", Cancel::WhileRendering, "canceled", "job-canceled-by-user", 0},
        {"PostScript that never ends its second page, canceled",
         text_file("page-loop.ps", "%!PS\n" + page + "{ 1 pop } loop\n"), "application/postscript",
         Cancel::AfterFirstPage, "canceled", "job-canceled-by-user", 1},
        {"a JPEG sent as PNG", jpeg, "image/png", Cancel::No, "aborted", format_error, 0},
        {"a PNG of 100000 x 100000 pixels", file("huge.png", png_with_rows(100000, 100000, 1)), "image/png", Cancel::No,
         "aborted", format_error, 0},
        {"a 2000 x 2000 PNG with 10 rows of data", file("short.png", png_with_rows(2000, 2000, 10)), "image/png",
         Cancel::No, "aborted", format_error, 0},
        {"an Apple raster page 2^28 pixels wide", file("wide.urf", wide_urf), "image/urf", Cancel::No, "aborted",
         "document-unprintable-error", 0},
        // Its line's length is refused before its size.
        {"an Apple raster page whose line length wraps", file("wrapping.urf", wrapping_urf), "image/urf", Cancel::No,
         "aborted", format_error, 0},
        {"random bytes after a PNG signature", file("random.png", random_bytes), "image/png", Cancel::No, "aborted",
         format_error, 0},
        {"a JPEG with an unknown marker after its image", bad_marker_jpeg, "image/jpeg", Cancel::No, "aborted",
         format_error, 1},
        {"a PNG cut off in its image data", file("cut.png", cut), "image/png", Cancel::No, "aborted", format_error, 0},
        {"a PDF Ghostscript cannot read", text_file("broken.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R"),
         "application/pdf", Cancel::No, "aborted", format_error, 0},
        {"PostScript with an error", text_file("error.ps", "%!PS\n72 72 moveto no-such-operator\nshowpage\n"),
         "application/postscript", Cancel::No, "aborted", format_error, 0},
        {"PostScript without a page", text_file("empty.ps", "%!PS\n1 2 add pop\n"), "application/postscript",
         Cancel::No, "aborted", format_error, 0},
        // Ghostscript blocks on its messages unless they are read while
        // its pages are.
        {"PostScript that says a megabyte before its page",
         text_file("chatty.ps",
                   "%!PS\n1 1 20000 { pop (a message line of fifty bytes, said again and again\n) print } for\n" +
                       page),
         "application/postscript", Cancel::No, "completed", "", 1},
    };
    Picture picture = make_picture(120, 160, 1);
    std::string good =
        file("good.png", encode_png(picture, {"grey", PNG_COLOR_TYPE_GRAY, 8, false, Format::Opaque}, 300));

    // Each printer takes the troubles in turn, each followed by a good job;
    // both printers at once.
    auto run = [&](const std::string &printer) {
        for (size_t i = 0; i < troubles.size(); i++) {
            const Trouble &t = troubles[i];
            SCOPED_TRACE(printer + ": " + t.name);
            std::string name = "trouble-" + printer + "-" + std::to_string(i);
            int id = submit(printer, t.path, t.format, {}, name);
            if (id <= 0)
                return;
            auto canceled_at = std::chrono::steady_clock::now();
            pid_t ghostscript = 0;
            if (t.cancel != Cancel::No) {
                // Cancel while the filter waits for Ghostscript's first or next page.
                EXPECT_TRUE(apptest::wait_for(
                    [&] {
                        ghostscript = ghostscript_of(server_->pid(), id, name);
                        return ghostscript > 0 && (t.cancel == Cancel::WhileRendering || impressions(printer, id) >= 1);
                    },
                    120))
                    << "Ghostscript never started or never ended a page";
                // Ghostscript holds nothing of the server: no socket, not
                // the printer's output.
                std::error_code ec;
                for (const auto &fd :
                     std::filesystem::directory_iterator("/proc/" + std::to_string(ghostscript) + "/fd", ec)) {
                    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
                    EXPECT_TRUE(target.rfind("socket:", 0) != 0 &&
                                target.find(server_->output_dir(printer)) == std::string::npos)
                        << "Ghostscript holds " << target;
                }
                canceled_at = std::chrono::steady_clock::now();
                proc::Result r = server_->ipptool(server_->printer_uri(printer), ipp_request("Cancel-Job", id, ""));
                EXPECT_EQ(r.status, 0) << std::string(r.out.begin(), r.out.end());
            }
            JobResult job = server_->wait_job(printer, id, name, 120);
            if (t.cancel != Cancel::No)
                printf("[ %s ] %s: canceled after %.2f s\n", printer.c_str(), t.name,
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - canceled_at).count());
            EXPECT_EQ(job.state, t.state);
            EXPECT_NE(reasons(printer, id).find(t.reason), std::string::npos) << reasons(printer, id);
            // Whole pages or nothing reached the printer; a job that sent
            // nothing leaves no file.
            if (t.pages == 0) {
                EXPECT_EQ(job.output.size(), 0u);
                EXPECT_FALSE(std::filesystem::exists(server_->output_dir(printer) + "/" + name + ".oakt"))
                    << "the job printed nothing, and left a file";
            } else {
                cupsenv::Printed printed = cupsenv::decode_stream(job.output);
                EXPECT_TRUE(printed.problems.empty()) << printed.problems.front();
                EXPECT_EQ(printed.stream.docs.size(), t.pages);
                for (const oakt::Bitmap &p : printed.pages)
                    EXPECT_FALSE(cupsenv::all_white(p));
            }
            // Its Ghostscript is gone and reaped, not left a zombie.
            EXPECT_EQ(ghostscript_of(server_->pid(), id, name), 0);
            if (ghostscript > 0) {
                EXPECT_TRUE(kill(ghostscript, 0) != 0 && errno == ESRCH)
                    << "Ghostscript " << ghostscript << " is still there";
            }
            // The printer goes on.
            name += "-next";
            id = submit(printer, good, "image/png", {"resolution printer-resolution 300dpi"}, name);
            if (id <= 0)
                return;
            job = server_->wait_job(printer, id, name, 120);
            EXPECT_EQ(job.state, "completed");
            cupsenv::Printed printed = cupsenv::decode_stream(job.output);
            EXPECT_TRUE(printed.problems.empty()) << printed.problems.front();
            ASSERT_EQ(printed.stream.docs.size(), 1u);
            Box box = black_box(printed.pages[0]);
            EXPECT_EQ(box.width, picture.width);
            EXPECT_EQ(box.height, picture.height);
            EXPECT_EQ(differences(printed.pages[0], box, picture), 0u);
        }
    };
    std::thread duplex(run, "duplex");
    run("simplex");
    duplex.join();
    // No Ghostscript, no zombie, once every job has ended.
    std::vector<Child> children = children_of(server_->pid());
    EXPECT_TRUE(children.empty()) << describe(children);
    // The log names the reason, and PAPPL's reader never ran.
    std::string log = server_->log();
    EXPECT_NE(log.find("The PNG document cannot be printed: it does not start with the PNG signature."),
              std::string::npos);
    EXPECT_NE(log.find("The PNG document cannot be printed: it declares 100000 x 100000 pixels"), std::string::npos);
    EXPECT_NE(log.find("The PNG document cannot be printed: Not enough image data."), std::string::npos);
    EXPECT_NE(log.find("Ghostscript could not render the document"), std::string::npos);
    EXPECT_NE(log.find("Ghostscript rendered no page of the document"), std::string::npos);
    EXPECT_EQ(log.find("PNG: Read Error"), std::string::npos);
}

// A format a printer lists, with a real document in it and the pages it
// prints; junk sent in it fails the job, or is refused when sent where the
// format is only a guess from the first bytes.
struct ListedFormat {
    const char *format;
    std::string document;
    size_t pages;
    bool junk_refused_when_sent = false;
};

// For each model, every format of its document-format-supported takes a
// real document, which prints, and junk, which fails its job with nothing
// sent; a format listed without a row here fails the test.  The printer's
// own stream is a kept one printed again: the printer gets it byte for byte.
TEST_F(AppDocuments, EveryListedFormatPrintsOrFailsCleanly)
{
    std::string dir = server_->dir(), data = VELDPRINT_CUPS_TEST_DATA;
    std::string pdf = dir + "/listed.pdf", jpeg = dir + "/listed.jpg", urf = dir + "/listed.urf";
    cupsenv::make_pdf("pages.ps", pdf);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-sDEVICE=jpeggray", "-r50", "-dLastPage=1", "-sOutputFile=" + jpeg, pdf},
          std::vector<std::string>{"-sDEVICE=appleraster", "-r300", "-dcupsColorSpace=18", "-dcupsBitsPerColor=8",
                                   "-dLastPage=2", "-sOutputFile=" + urf, pdf}}) {
        std::vector<std::string> all = {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"};
        all.insert(all.end(), args.begin(), args.end());
        proc::Result r = cupsenv::run_tool("gs", all);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::vector<fixture::Page> raster;
    for (unsigned i = 0; i < 2; i++)
        raster.push_back(fixture::make_page(1200, 1600, fixture::Pattern::Marks, 300, 300, i + 1));
    std::string pwg = file("listed.pwg", fixture::raster_bytes(raster, CUPS_RASTER_WRITE_PWG));
    std::string png = file("listed.png", encode_png(make_picture(120, 160, 6),
                                                    {"grey", PNG_COLOR_TYPE_GRAY, 8, false, Format::Opaque}, 300));
    std::vector<uint8_t> random_bytes;
    std::mt19937 random(29);
    for (int i = 0; i < 8192; i++)
        random_bytes.push_back(static_cast<uint8_t>(random()));
    std::string junk = file("junk.bin", random_bytes);
    const char *oakt = "application/vnd.veldprint-oakt";

    for (const char *printer : {"simplex", "duplex"}) {
        SCOPED_TRACE(printer);
        // The printer's stream of the raster document, printed again below.
        std::string why;
        JobResult first = server_->print(printer, pwg, "image/pwg-raster", {}, why);
        ASSERT_EQ(first.state, "completed") << why;
        std::string kept = file(std::string("kept-") + printer + ".oakt", first.output);
        // 0 pages: as many as the PDF's, the row before.
        const std::vector<ListedFormat> rows = {
            {"application/pdf", pdf, 0},
            {"application/octet-stream", pdf, 0, true},  // typed by its first bytes
            {"image/pwg-raster", pwg, 2},
            {"image/urf", urf, 2},
            {oakt, kept, 2},
            {"application/postscript", data + "/pages.ps", 0},
            {"image/jpeg", jpeg, 1},
            {"image/png", png, 1},
        };
        proc::Result r =
            server_->ipptool(server_->printer_uri(printer),
                             apptest::ipp_test("Get-Printer-Attributes",
                                               "  ATTR keyword requested-attributes document-format-supported\n"
                                               "  STATUS successful-ok\n  DISPLAY document-format-supported\n"));
        std::string out(r.out.begin(), r.out.end());
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(document-format-supported \([^)]*\) = (\S+))"))) << out;
        std::string listed = m[1];
        std::set<std::string> formats;
        for (size_t start = 0; start <= listed.size();) {
            size_t comma = std::min(listed.find(',', start), listed.size());
            formats.insert(listed.substr(start, comma - start));
            start = comma + 1;
        }
        for (const ListedFormat &row : rows)
            EXPECT_EQ(formats.erase(row.format), 1u) << row.format << " is not listed";
        EXPECT_TRUE(formats.empty()) << "listed without a row here: " << *formats.begin();

        size_t pdf_pages = 0;
        for (const ListedFormat &row : rows) {
            SCOPED_TRACE(row.format);
            std::string name = std::string("listed-") + printer + "-" + std::to_string(&row - rows.data());
            int id = submit(printer, row.document, row.format, {}, name);
            if (id <= 0)
                continue;
            JobResult job = server_->wait_job(printer, id, name, 120);
            EXPECT_EQ(job.state, "completed") << server_->job_message(printer, id);
            cupsenv::Printed printed = cupsenv::decode_stream(job.output);
            EXPECT_TRUE(printed.problems.empty()) << printed.problems.front();
            if (std::string(row.format) == "application/pdf")
                pdf_pages = printed.stream.docs.size();  // the rows of 0 pages print as many
            size_t pages = row.pages ? row.pages : pdf_pages;
            EXPECT_GT(pages, 0u);
            EXPECT_EQ(printed.stream.docs.size(), pages);
            if (row.format == std::string(oakt)) {
                EXPECT_TRUE(job.output == first.output) << "the kept stream was not sent as it is";
            }

            name += "-junk";
            if (row.junk_refused_when_sent) {
                EXPECT_LE(server_->submit(printer, junk, row.format, {}, why, name), 0)
                    << "junk of no known type was taken";
                EXPECT_NE(why.find("client-error-document-format-not-supported"), std::string::npos) << why;
                continue;
            }
            id = submit(printer, junk, row.format, {}, name);
            if (id <= 0)
                continue;
            job = server_->wait_job(printer, id, name, 120);
            EXPECT_EQ(job.state, "aborted") << reasons(printer, id);
            EXPECT_TRUE(job.output.empty()) << job.output.size() << " bytes of junk reached the printer";
            ASSERT_TRUE(server_->running()) << "the server died:\n" << server_->log();
        }
    }
}

// A document of a type the printers do not print is refused when it is
// sent, with the reason and the formats that print; `submit` says so and
// exits non-zero, and nothing reaches the printer's folder.  Plain text
// included: CUPS queues turn it into PDF before it comes here.
TEST_F(AppDocuments, TypesThePrinterDoesNotPrint)
{
    struct Row {
        const char *name;
        std::string path;
        std::vector<std::string> options;  // -o options of submit
        const char *reason;
        bool formats = true;  // the reason names the formats that print
    };
    std::vector<uint8_t> noise;
    std::mt19937 random(7);
    for (int i = 0; i < 4096; i++)
        noise.push_back(static_cast<uint8_t>(random()));
    const char *unknown = "The document's type was not recognized.";
    const std::vector<Row> rows = {
        {"UTF-8 text", text_file("note.txt", "Grüße aus Köln\nA second line.\n"), {}, unknown},
        {"text named as such",
         text_file("named.txt", "Plain text.\n"),
         {"document-format=text/plain"},
         "Documents of type 'text/plain' cannot be printed."},
        {"random bytes", file("noise.bin", noise), {}, unknown},
        {"an empty file", text_file("empty.doc", ""), {}, "No file in request.", false},
        {"HTML",
         text_file("page.html", "<!DOCTYPE html><p>Hello</p>\n"),
         {"document-format=text/html"},
         "Documents of type 'text/html' cannot be printed."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"submit", "-d", "simplex"};
        for (const std::string &option : row.options)
            args.insert(args.end(), {"-o", option});
        args.push_back(row.path);
        proc::Result r = server_->subcommand(args);
        std::string out(r.out.begin(), r.out.end());
        EXPECT_NE(r.status, 0) << "submit took it: " << out;
        EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
        if (!row.formats)
            continue;
        EXPECT_NE(r.err.find("The printer prints "), std::string::npos) << r.err;
        for (const char *format :
             {"application/pdf", "application/postscript", "image/png", "image/jpeg", "image/pwg-raster", "image/urf"})
            EXPECT_NE(r.err.find(format), std::string::npos) << format << " is not named: " << r.err;
    }
    // The same over IPP, with the status a client can act on.
    std::string why;
    EXPECT_EQ(server_->submit("simplex", rows[0].path, "text/plain", {}, why, "text"), 0) << why;
    EXPECT_NE(why.find("client-error-document-format-not-supported"), std::string::npos) << why;
    EXPECT_TRUE(server_->jobs("simplex").empty()) << "a job was made";
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(server_->output_dir("simplex"), ec)) << "a file was left";
    // A document that prints still prints, after all that.
    std::string pdf = server_->dir() + "/pages.pdf";
    cupsenv::make_pdf("pages.ps", pdf);
    JobResult job = server_->print("simplex", pdf, "application/pdf", {}, why);
    EXPECT_EQ(job.state, "completed") << why;
}

// A valid PNG of each colour type, depth, transparency and interlacing
// prints as the picture: placed at its pHYs size (300 ppi on a 300 dpi
// job), black where it is black, white where it is white or transparent;
// its copies likewise, made by PAPPL.
TEST_F(AppDocuments, PngOfEveryColourTypeRoundTrips)
{
    const std::vector<Format> formats = {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, false, Format::Opaque},
        {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, false, Format::Opaque},
        {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4, false, Format::Opaque},
        {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, false, Format::Opaque},
        {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16, false, Format::Opaque},
        {"grey 8-bit, transparent grey", PNG_COLOR_TYPE_GRAY, 8, false, Format::Trns},
        {"grey and alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, Format::Alpha},
        {"grey and alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, Format::Alpha},
        {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8, false, Format::Opaque},
        {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, false, Format::Opaque},
        {"RGBA 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, Format::Alpha},
        {"RGBA 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, Format::Alpha},
        {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1, false, Format::Opaque},
        {"palette 8-bit", PNG_COLOR_TYPE_PALETTE, 8, false, Format::Opaque},
        {"palette 4-bit, a transparent entry", PNG_COLOR_TYPE_PALETTE, 4, false, Format::Trns},
        {"interlaced grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, true, Format::Opaque},
        {"interlaced RGBA 8-bit", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, Format::Alpha},
    };
    // Each format once on the one-sided model; and copies, which PAPPL makes
    // itself, each page asking the printer for one.
    struct Row {
        Format format;
        const char *printer;
        int copies;
    };
    std::vector<Row> rows;
    for (const Format &f : formats)
        rows.push_back({f, "simplex", 1});
    rows.push_back(
        {{"RGB 8-bit, two copies on the two-sided model", PNG_COLOR_TYPE_RGB, 8, false, Format::Opaque}, "duplex", 2});
    Picture picture = make_picture(120, 160, 3);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.format.name);
        std::string name = std::string("png-") + std::to_string(&row - rows.data());
        std::vector<std::string> attributes = {"resolution printer-resolution 300dpi"};
        if (row.copies > 1)
            attributes.push_back("integer copies " + std::to_string(row.copies));
        int id = submit(row.printer, file(name + ".png", encode_png(picture, row.format, 300)), "image/png", attributes,
                        name);
        if (id <= 0)
            continue;
        JobResult job = server_->wait_job(row.printer, id, name, 120);
        EXPECT_EQ(job.state, "completed");
        cupsenv::Printed printed = cupsenv::decode_stream(job.output);
        EXPECT_TRUE(printed.problems.empty()) << printed.problems.front();
        ASSERT_EQ(printed.stream.docs.size(), static_cast<size_t>(row.copies));
        for (size_t i = 0; i < printed.stream.docs.size(); i++) {
            EXPECT_EQ(printed.stream.docs[i].resx, 300u);
            EXPECT_EQ(printed.stream.docs[i].copies, 1u);
            Box box = black_box(printed.pages[i]);
            EXPECT_EQ(box.width, picture.width);
            EXPECT_EQ(box.height, picture.height);
            EXPECT_EQ(differences(printed.pages[i], box, picture), 0u);
        }
    }
}

}  // namespace
