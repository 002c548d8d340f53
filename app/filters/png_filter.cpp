// Decodes a PNG to 8-bit grey or RGB: palettes, low and 16-bit depths and
// transparency go through libpng's transforms, alpha is laid over white,
// interlaced images are read pass by pass.  The width, height and decoded
// size are limited before any pixel is read.  libpng reports errors by
// longjmp: each step that calls it is a function of its own with only
// plain data in its frame, so the jump skips no destructor.
#include "png_filter.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <png.h>

namespace veldapp {

namespace {

// The most memory one ancillary chunk (text, ICC profile) may take.
const png_alloc_size_t ChunkBytes = 8 * 1024 * 1024;
// libpng's warnings logged per job; a broken file can have thousands.
const int LoggedWarnings = 5;

// libpng's state for one file, and why it stopped.
struct Reader {
    explicit Reader(pappl_job_t *j) : job(j) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader()
    {
        if (png)
            png_destroy_read_struct(&png, &info, nullptr);
        if (file)
            fclose(file);
    }

    pappl_job_t *job;
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int warnings = 0;
    char why[256] = "";
};

[[noreturn]] void on_error(png_structp png, png_const_charp message)
{
    Reader &r = *static_cast<Reader *>(png_get_error_ptr(png));
    snprintf(r.why, sizeof r.why, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message)
{
    Reader &r = *static_cast<Reader *>(png_get_error_ptr(png));
    if (r.warnings++ < LoggedWarnings)
        papplLogJob(r.job, PAPPL_LOGLEVEL_WARN, "PNG: %s", message);
}

// What the image needs once its header is read.
struct Layout {
    png_uint_32 width = 0, height = 0;
    bool color = false;
    int passes = 1;
    size_t row_bytes = 0;
    int channels = 0;
};

// Looks at the size the header declares before libpng does, for a clear
// reason; libpng's own limits stay as they are.  The file is left after
// the signature.
bool within_limits(FILE *file, png_uint_32 max_width, png_uint_32 max_height, std::string &why)
{
    unsigned char chunk[16];  // length, type, width, height
    bool read = fread(chunk, 1, sizeof chunk, file) == sizeof chunk;
    if (fseek(file, 8, SEEK_SET) != 0 || !read || memcmp(chunk + 4, "IHDR", 4) != 0)
        return true;  // libpng says what is wrong
    png_uint_32 width = png_get_uint_32(chunk + 8), height = png_get_uint_32(chunk + 12);
    if (width <= max_width && height <= max_height)
        return true;
    char text[128];
    snprintf(text, sizeof text, "it declares %u x %u pixels, more than the %u x %u allowed",
             static_cast<unsigned>(width), static_cast<unsigned>(height), static_cast<unsigned>(max_width),
             static_cast<unsigned>(max_height));
    why = text;
    return false;
}

// Reads the header within the limits; the signature is read already.
bool read_header(Reader &r, png_uint_32 max_width, png_uint_32 max_height, Layout &layout)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_set_user_limits(r.png, max_width, max_height);
    png_set_chunk_malloc_max(r.png, ChunkBytes);
    png_init_io(r.png, r.file);
    png_set_sig_bytes(r.png, 8);
    png_read_info(r.png, r.info);
    layout.width = png_get_image_width(r.png, r.info);
    layout.height = png_get_image_height(r.png, r.info);
    layout.color = (png_get_color_type(r.png, r.info) & PNG_COLOR_MASK_COLOR) != 0;
    return true;
}

// Asks libpng for 8 bits per sample, grey or RGB, alpha kept.
bool set_transforms(Reader &r, bool grey, Layout &layout)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_set_expand(r.png);  // palette to RGB, 1/2/4-bit grey to 8 bits, tRNS to alpha
    png_set_scale_16(r.png);
    if (grey && layout.color)
        png_set_rgb_to_gray_fixed(r.png, 1, -1, -1);
    else if (!grey && !layout.color)
        png_set_gray_to_rgb(r.png);
    layout.passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    layout.row_bytes = png_get_rowbytes(r.png, r.info);
    layout.channels = png_get_channels(r.png, r.info);
    return true;
}

// Reads every row, each pass of an interlaced image over the same rows;
// stops early when the job is canceled.
bool read_rows(Reader &r, png_bytep *rows, png_uint_32 height, int passes)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    for (int pass = 0; pass < passes; pass++)
        for (png_uint_32 y = 0; y < height; y++) {
            if (y % 64 == 0 && papplJobIsCanceled(r.job))
                return false;
            png_read_row(r.png, rows[y], nullptr);
        }
    return true;
}

// Lays pixels with alpha over white, leaving `depth` bytes per pixel.
void over_white(std::vector<unsigned char> &pixels, size_t count, int channels, int depth)
{
    unsigned char *p = pixels.data();
    for (size_t i = 0; i < count; i++) {
        unsigned value[3];
        const unsigned char *src = p + i * channels;
        unsigned alpha = src[depth];
        for (int c = 0; c < depth; c++)
            value[c] = (src[c] * alpha + 255 * (255 - alpha) + 127) / 255;
        for (int c = 0; c < depth; c++)
            p[i * depth + c] = static_cast<unsigned char>(value[c]);
    }
    pixels.resize(count * depth);
}

using OptionsPtr = std::unique_ptr<pappl_pr_options_t, void (*)(pappl_pr_options_t *)>;

// How reading the file ended.
enum class Decoded { Ok, Canceled, Failed, Broken };

// Decodes the job's PNG into pixels for papplJobFilterImage, with the
// job's print options made for its colours; Broken with the reason in `why`.
Decoded decode(pappl_job_t *job, OptionsPtr &options, std::vector<unsigned char> &pixels, Layout &layout, int &depth,
               int &ppi, std::string &why)
{
    Reader r(job);
    const char *filename = papplJobGetFilename(job);
    if (!filename || !(r.file = fopen(filename, "rb"))) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot open the PNG document: %s", strerror(errno));
        return Decoded::Failed;
    }
    unsigned char signature[8];
    if (fread(signature, 1, sizeof signature, r.file) != sizeof signature || png_sig_cmp(signature, 0, 8) != 0) {
        why = "it does not start with the PNG signature";
        return Decoded::Broken;
    }
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_error, on_warning);
    if (r.png)
        r.info = png_create_info_struct(r.png);
    if (!r.info) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not enough memory to read the PNG document.");
        return Decoded::Failed;
    }
    int max_width = 0, max_height = 0;
    size_t max_bytes =
        papplSystemGetMaxImageSize(papplPrinterGetSystem(papplJobGetPrinter(job)), &max_width, &max_height);
    if (!within_limits(r.file, static_cast<png_uint_32>(max_width), static_cast<png_uint_32>(max_height), why))
        return Decoded::Broken;
    if (!read_header(r, static_cast<png_uint_32>(max_width), static_cast<png_uint_32>(max_height), layout)) {
        why = r.why;
        return Decoded::Broken;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "PNG image of %ux%u pixels, %s.", static_cast<unsigned>(layout.width),
                static_cast<unsigned>(layout.height), layout.color ? "colour" : "grey");

    options.reset(papplJobCreatePrintOptions(job, 1, layout.color));
    if (!options)
        return Decoded::Failed;
    // A printer of 1-bit or grey raster gets grey: PAPPL dithers the first
    // byte of each pixel only.
    bool grey = options->header.cupsNumColors == 1;
    if (!set_transforms(r, grey, layout)) {
        why = r.why;
        return Decoded::Broken;
    }
    depth = grey ? 1 : 3;
    if (layout.row_bytes != static_cast<size_t>(layout.width) * layout.channels || layout.channels < depth ||
        layout.channels > depth + 1) {
        why = "libpng gave an unexpected pixel layout";
        return Decoded::Broken;
    }
    if (layout.height > max_bytes / layout.row_bytes) {
        char text[128];
        snprintf(text, sizeof text, "the decoded image would take more than the %zu bytes allowed", max_bytes);
        why = text;
        return Decoded::Broken;
    }
    std::vector<png_bytep> rows;
    try {
        pixels.assign(layout.height * layout.row_bytes, 0xff);
        rows.resize(layout.height);
    } catch (const std::bad_alloc &) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not enough memory for a PNG image of %ux%u pixels.",
                    static_cast<unsigned>(layout.width), static_cast<unsigned>(layout.height));
        return Decoded::Failed;
    }
    for (png_uint_32 y = 0; y < layout.height; y++)
        rows[y] = pixels.data() + y * layout.row_bytes;
    if (!read_rows(r, rows.data(), layout.height, layout.passes)) {
        if (papplJobIsCanceled(job))
            return Decoded::Canceled;
        why = r.why;
        return Decoded::Broken;
    }
    if (layout.channels > depth)
        over_white(pixels, static_cast<size_t>(layout.width) * layout.height, layout.channels, depth);

    // Square pixels of a known size print at that size; else PAPPL fits
    // the image to the page.
    png_uint_32 xppi = png_get_x_pixels_per_inch(r.png, r.info), yppi = png_get_y_pixels_per_inch(r.png, r.info);
    ppi = xppi == yppi && xppi <= 100000 ? static_cast<int>(xppi) : 0;
    return Decoded::Ok;
}

}  // namespace

bool print_png(pappl_job_t *job, pappl_device_t *device, void *)
{
    OptionsPtr options(nullptr, papplJobDeletePrintOptions);
    std::vector<unsigned char> pixels;
    Layout layout;
    int depth = 1, ppi = 0;
    std::string why;
    switch (decode(job, options, pixels, layout, depth, ppi, why)) {
    case Decoded::Ok:
        break;
    case Decoded::Broken:
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The PNG document cannot be printed: %s.", why.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    case Decoded::Canceled:
    case Decoded::Failed:
        return false;
    }
    return papplJobFilterImage(job, device, options.get(), pixels.data(), static_cast<int>(layout.width),
                               static_cast<int>(layout.height), depth, ppi, false);
}

}  // namespace veldapp
