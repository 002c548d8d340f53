// The OAKT driver: two printer models on one job encoder.  Everything that
// spans the lines and pages of a job lives in one JobData hung on the job;
// the tables below are constant, so any number of printers print at once.
#include "oakt_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "device_sink.h"
#include "devices/devices.h"
#include "gs_filter.h"
#include "pappl_guards/raster_header.h"
#include "job_encoder.h"

namespace veldapp {

namespace {

// A printer model: the job rule it prints with and whether it prints on both sides.
struct Model {
    const char *driver;
    const char *make_and_model;
    veld::JobRule rule;
    bool two_sided;
};

const Model models[] = {
    {"oakt", "Veldran OAKT Printer", veld::JobRule::Streaming, false},
    {"oakt_duplex", "Veldran OAKT Duplex Printer", veld::JobRule::DuplexPairs, true},
};

// The sizes the printer takes and their paper codes.  The code comes from the
// size, because the job's raster header rounds some lengths down (A4 to 841
// points) and the length table would miss them.
struct MediaSize {
    const char *pwg;
    int paper_code;
};

const MediaSize media_sizes[] = {
    {"iso_a4_210x297mm", 9},         {"na_letter_8.5x11in", 1}, {"na_executive_7.25x10.5in", 7},
    {"jis_b5_182x257mm", 13},        {"iso_a5_148x210mm", 11},  {"iso_dl_110x220mm", 27},
    {"iso_c5_162x229mm", 28},        {"na_monarch_3.875x7.5in", 37},
};

// The media types, registered keywords where IPP has one, in media-byte order.
struct MediaType {
    const char *keyword;
    int code;
};

const MediaType media_types[] = {
    {"stationery", veld::PlainPaper},
    {"stationery-heavyweight", veld::ThickPaper},
    {"envelope", veld::EnvelopePaper},
    {"labels", veld::LabelPaper},
    {"transparency", veld::TransparencyPaper},
    {"com.veldran.recycled", veld::RecycledPaper},
    {"com.veldran.tracing", veld::TracingPaper},
    {"stationery-lightweight", veld::ThinPaper},
};

const int resolutions[] = {300, 600, 1200};

// What the printer takes, as a MIME type.
const char printer_format[] = "application/vnd.veldprint-oakt";

// Mirror printing, a vendor attribute: mirror-image-supported and -default.
const char mirror_attribute[] = "mirror-image";

// Everything a job needs between its callbacks.
struct JobData {
    JobData(veld::JobRule rule, pappl_device_t *device) : sink(device), encoder(rule, sink) {}
    DeviceSink sink;
    veld::JobEncoder encoder;
    int bytes_per_line = 0;  // raster bytes of the page's rows
    unsigned rows = 0;       // rows of the page that came
    bool page_open = false;
    bool failed = false;
};

// The model a printer was created with.
const Model &model_named(const char *driver)
{
    for (const Model &m : models)
        if (driver && strcmp(driver, m.driver) == 0)
            return m;
    return models[0];
}

const Model &job_model(pappl_job_t *job)
{
    return model_named(papplPrinterGetDriverName(papplJobGetPrinter(job)));
}

// Says in the job's log why the encoder stopped.
void log_failure(pappl_job_t *job, const veld::Status &status, const char *when)
{
    if (status.kind == veld::Status::NoMemory)
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not enough memory %s.", when);
    else
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The printer did not take the data %s: %zu of %zu bytes (%s).",
                    when, static_cast<unsigned long>(status.written), static_cast<unsigned long>(status.requested),
                    status.error_number ? strerror(status.error_number) : "no reason given");
}

// Records a failure; later callbacks of the job then do nothing.
bool check(pappl_job_t *job, JobData &data, const veld::Status &status, const char *when)
{
    if (status.ok())
        return true;
    log_failure(job, status, when);
    data.failed = true;
    return false;
}

JobData *job_data(pappl_job_t *job)
{
    return static_cast<JobData *>(papplJobGetData(job));
}

// Raster documents arrive in PAPPL's own raster reader, whose line buffer
// is sized from the header we hand back; images are read before that.
bool is_raster_job(pappl_job_t *job)
{
    const char *format = papplJobGetFormat(job);
    return format && (strcmp(format, "image/pwg-raster") == 0 || strcmp(format, "image/urf") == 0);
}

// Room for any row PAPPL may write into the line: 8 bits per pixel across
// twice the widest size at the highest resolution.
const unsigned WidestLineBytes = 2 * 9 * 1200;

int paper_code_for_media(const pappl_pr_options_t &options, const cups_page_header2_t &header)
{
    for (const MediaSize &m : media_sizes)
        if (strcmp(options.media.size_name, m.pwg) == 0)
            return m.paper_code;
    return veld::paper_code_for_length(header.PageSize[1]);
}

int media_code(const char *type)
{
    for (const MediaType &t : media_types)
        if (strcmp(type, t.keyword) == 0)
            return t.code;
    return veld::PlainPaper;
}

// The printer's density level: the configured darkness (0..100) moved by
// the job's print-darkness (-100..100), in five steps with 50 as normal.
int density_level(const pappl_pr_options_t &options)
{
    int darkness = std::min(100, std::max(0, options.darkness_configured + options.print_darkness));
    return (darkness * 4 + 50) / 100;
}

// The job's mirror-image, else the printer's saved default: PAPPL passes
// neither to the driver by itself.
bool mirror_wanted(pappl_job_t *job, const pappl_pr_options_t &options)
{
    if (const char *v = cupsGetOption(mirror_attribute, options.num_vendor, options.vendor))
        return strcmp(v, "true") == 0;
    if (ipp_attribute_t *attr = papplJobGetAttribute(job, mirror_attribute))
        return ippGetBoolean(attr, 0);
    bool mirror = false;
    if (ipp_t *attrs = papplPrinterGetDriverAttributes(papplJobGetPrinter(job))) {
        if (ipp_attribute_t *attr = ippFindAttribute(attrs, "mirror-image-default", IPP_TAG_BOOLEAN))
            mirror = ippGetBoolean(attr, 0);
        ippDelete(attrs);
    }
    return mirror;
}

// Images are copied by PAPPL itself, page by page: the printer must then
// make one copy of each.
bool pappl_makes_copies(pappl_job_t *job)
{
    const char *format = papplJobGetFormat(job);
    return format && (strcmp(format, "image/jpeg") == 0 || strcmp(format, "image/png") == 0);
}

// A raster page at another resolution than the job's is printed at its
// own: the header PAPPL goes on with takes the raster's resolution and
// size, still 1 bit per pixel.
void use_raster_resolution(pappl_job_t *job, pappl_pr_options_t &options, unsigned page)
{
    cups_page_header2_t copy;
    const cups_page_header2_t *raster = take_last_raster_header(copy);
    cups_page_header2_t &h = options.header;
    if (!raster || (raster->HWResolution[0] == h.HWResolution[0] && raster->HWResolution[1] == h.HWResolution[1]))
        return;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Page %u is printed at the raster's %ux%u dpi, not %ux%u.", page,
                raster->HWResolution[0], raster->HWResolution[1], h.HWResolution[0], h.HWResolution[1]);
    h.HWResolution[0] = raster->HWResolution[0];
    h.HWResolution[1] = raster->HWResolution[1];
    h.cupsWidth = raster->cupsWidth;
    h.cupsHeight = raster->cupsHeight;
    h.cupsBytesPerLine = (raster->cupsWidth + 7) / 8;
    options.printer_resolution[0] = static_cast<int>(raster->HWResolution[0]);
    options.printer_resolution[1] = static_cast<int>(raster->HWResolution[1]);
}

// A media collection of one of our sizes with the printable-area margins.
pappl_media_col_t media_col(const char *size, int left_right, int bottom_top)
{
    pappl_media_col_t col;
    memset(&col, 0, sizeof col);
    snprintf(col.size_name, sizeof col.size_name, "%s", size);
    if (pwg_media_t *pwg = pwgMediaForPWG(size)) {
        col.size_width = pwg->width;
        col.size_length = pwg->length;
    }
    col.left_margin = col.right_margin = left_right;
    col.bottom_margin = col.top_margin = bottom_top;
    snprintf(col.source, sizeof col.source, "auto");
    snprintf(col.type, sizeof col.type, "%s", media_types[0].keyword);
    return col;
}

}  // namespace

// Labels for our own keywords would need a strings file, and PAPPL 1.3.1
// then lists its language twice in printer-strings-languages-supported,
// which breaks Get-Printer-Attributes for every client: the keywords stay
// unlabelled (README).
void add_system_parts(pappl_system_t *system)
{
    add_document_filters(system, printer_format);
}

pappl_pr_driver_t oakt_drivers[2] = {
    {"oakt", "Veldran OAKT Printer", "MFG:Veldran;MDL:OAKT Printer;CMD:OAKT;", nullptr},
    {"oakt_duplex", "Veldran OAKT Duplex Printer", "MFG:Veldran;MDL:OAKT Duplex Printer;CMD:OAKT;", nullptr},
};

void printable_margins(int &left_right, int &bottom_top)
{
    left_right = bottom_top = 0;
    for (const MediaSize &m : media_sizes) {
        pwg_media_t *pwg = pwgMediaForPWG(m.pwg);
        if (!pwg)
            continue;
        for (int res : resolutions) {
            veld::PageSettings s;
            s.resolution_x = s.resolution_y = res;
            s.width = pwg->width * res / 2540;  // as PAPPL's raster header has it
            s.height = pwg->length * res / 2540;
            s.bytes_per_line = (s.width + 7) / 8;
            veld::PageGeometry g = veld::page_geometry(s);
            int cut_x = std::max(0, s.width - g.kept_width);
            int cut_y = std::max(0, s.height - g.kept_height);
            // Hundredths of a millimetre, rounded up so the margin covers the cut.
            left_right = std::max(left_right, (cut_x * 2540 + res - 1) / res);
            bottom_top = std::max(bottom_top, (cut_y * 2540 + res - 1) / res);
        }
    }
}

bool oakt_driver_cb(pappl_system_t *, const char *driver_name, const char *, const char *,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *)
{
    const Model &model = model_named(driver_name);

    data->rstartjob_cb = oakt_rstartjob;
    data->rstartpage_cb = oakt_rstartpage;
    data->rwriteline_cb = oakt_rwriteline;
    data->rendpage_cb = oakt_rendpage;
    data->rendjob_cb = oakt_rendjob;
    data->format = printer_format;
    snprintf(data->make_and_model, sizeof data->make_and_model, "%s", model.make_and_model);
    data->ppm = 20;
    data->kind = PAPPL_KIND_DOCUMENT;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->color_supported = static_cast<pappl_color_mode_t>(PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME);
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->raster_types = static_cast<pappl_raster_type_t>(PAPPL_PWG_RASTER_TYPE_BLACK_1 |
                                                          PAPPL_PWG_RASTER_TYPE_BLACK_8 |
                                                          PAPPL_PWG_RASTER_TYPE_SGRAY_8);
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_BLACK_1;

    if (model.two_sided) {
        data->duplex = PAPPL_DUPLEX_NORMAL;
        data->sides_supported = static_cast<pappl_sides_t>(
            PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE);
    } else {
        data->duplex = PAPPL_DUPLEX_NONE;
        data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    }
    data->sides_default = PAPPL_SIDES_ONE_SIDED;

    data->num_resolution = 3;
    for (int i = 0; i < 3; i++)
        data->x_resolution[i] = data->y_resolution[i] = resolutions[i];
    data->x_default = data->y_default = 600;

    printable_margins(data->left_right, data->bottom_top);
    data->num_media = static_cast<int>(sizeof media_sizes / sizeof media_sizes[0]);
    for (int i = 0; i < data->num_media; i++)
        data->media[i] = media_sizes[i].pwg;
    data->num_source = 1;
    data->source[0] = "auto";
    data->media_default = media_col(media_sizes[0].pwg, data->left_right, data->bottom_top);
    data->media_ready[0] = data->media_default;
    data->num_type = static_cast<int>(sizeof media_types / sizeof media_types[0]);
    for (int i = 0; i < data->num_type; i++)
        data->type[i] = media_types[i].keyword;

    data->darkness_supported = 5;
    data->darkness_configured = 50;
    data->darkness_default = 0;

    data->num_vendor = 1;
    data->vendor[0] = mirror_attribute;
    *attrs = ippNew();
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "mirror-image-supported", 1);
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "mirror-image-default", 0);
    return true;
}

const char *oakt_autoadd_cb(const char *, const char *, const char *device_id, void *)
{
    if (!device_id || !strstr(device_id, "CMD:OAKT"))
        return nullptr;
    return strstr(device_id, "Duplex") ? "oakt_duplex" : "oakt";
}

veld::PageSettings settings_for_page(pappl_job_t *job, const pappl_pr_options_t &options,
                                     const cups_page_header2_t &header)
{
    veld::PageSettings s = veld::page_settings_from_header(header);
    s.paper_code = paper_code_for_media(options, header);
    s.media_type = media_code(options.media.type);
    s.density = density_level(options);
    s.mirror = mirror_wanted(job, options);
    s.copies = pappl_makes_copies(job) ? 1 : std::max(1, options.copies);
    s.duplex = job_model(job).two_sided && options.sides != PAPPL_SIDES_ONE_SIDED;
    s.short_edge_binding = s.duplex && options.sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    return s;
}

// Makes the job's encoder, with the pairing rule of the printer's model.
bool oakt_rstartjob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device)
{
    // PAPPL 1.3.1 sometimes starts one job on a second thread while the
    // first prints it; that thread must not touch the job's data.
    if (papplJobGetData(job)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job is already printing on another thread.");
        return false;
    }
    if (!watch_job(device, job))  // the device says why in the job's message
        return false;
    JobData *data = new (std::nothrow) JobData(job_model(job).rule, device);
    if (!data) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not enough memory to start the job.");
        return false;
    }
    papplJobSetData(job, data);
    return true;
}

// Opens a page with the settings of its header and the job's options.
bool oakt_rstartpage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *, unsigned page)
{
    JobData *data = job_data(job);
    if (!data || data->failed)
        return false;
    if (is_raster_job(job))
        use_raster_resolution(job, *options, page);
    const cups_page_header2_t &header = options->header;
    if (const char *problem = veld::page_header_problem(header)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page %u cannot be printed: %s", page, problem);
        data->failed = true;
        return false;
    }
    veld::PageSettings settings = settings_for_page(job, *options, header);
    data->bytes_per_line = settings.bytes_per_line;
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                "Page %u: %dx%d pixels at %dx%d dpi, paper %d, media %d, density %d, copies %d, "
                "mirror %d, duplex %d, short edge %d.",
                page, settings.width, settings.height, settings.resolution_x, settings.resolution_y,
                settings.paper_code, settings.media_type, settings.density, settings.copies,
                settings.mirror, settings.duplex, settings.short_edge_binding);
    // PAPPL sizes its line buffer from this header after we return; a wider
    // 8-bit raster would otherwise be dithered past its end.
    if (is_raster_job(job) && options->header.cupsBytesPerLine < WidestLineBytes)
        options->header.cupsBytesPerLine = WidestLineBytes;
    if (!check(job, *data, data->encoder.start_page(settings), "at the start of a page"))
        return false;
    data->page_open = true;
    data->rows = 0;
    return true;
}

// Hands the row to the encoder.
bool oakt_rwriteline(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned,
                     const unsigned char *line)
{
    JobData *data = job_data(job);
    if (!data || data->failed || !data->page_open)
        return false;
    data->rows++;
    return check(job, *data, data->encoder.add_row(line, static_cast<size_t>(data->bytes_per_line)),
                 "in a page");
}

// Completes the page (white below the last row that came) and sends what
// the pairing rule sends now.
bool oakt_rendpage(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned page)
{
    JobData *data = job_data(job);
    if (!data || data->failed || !data->page_open)
        return false;
    data->page_open = false;
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Page %u: %u rows.", page, data->rows);
    if (!check(job, *data, data->encoder.end_page(), "at the end of a page"))
        return false;
    return check(job, *data, data->encoder.deliver_page(), "sending a page");
}

// Sends a held page behind its blank page and releases the job's data.
bool oakt_rendjob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *)
{
    std::unique_ptr<JobData> data(job_data(job));
    papplJobSetData(job, nullptr);
    if (!data)
        return false;
    if (data->page_open) {  // a page PAPPL never ended: complete it
        data->page_open = false;
        if (!data->failed && check(job, *data, data->encoder.end_page(), "at the end of a page"))
            check(job, *data, data->encoder.deliver_page(), "sending a page");
    }
    if (data->failed) {
        data->encoder.abandon_page();
        return false;
    }
    bool ok = check(job, *data, data->encoder.finish(), "at the end of the job");
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%d pages, %lu bytes sent.", data->encoder.pages(),
                static_cast<unsigned long>(data->sink.written()));
    return ok;
}

}  // namespace veldapp
