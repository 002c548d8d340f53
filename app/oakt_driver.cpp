// The OAKT driver: the printer models on one job encoder.  Everything that
// spans the lines and pages of a job lives in one JobData hung on the job,
// filled when the job starts; the tables below are constant, so any number
// of printers print at once and the page callbacks ask PAPPL nothing.
#include "oakt_driver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "device_sink.h"
#include "devices/devices.h"
#include "gs_filter.h"
#include "history_page.h"
#include "job_history.h"
#include "raster_pages.h"
#include "sharing.h"
#include "test_print.h"
#include "job_encoder.h"
#include "page_settings.h"

namespace veldapp {

namespace {

// A printer model: one row each; the driver list, its count and the
// auto-add answer are built from this table.
struct Model {
    const char *driver;          // PAPPL driver name (-m)
    const char *make_and_model;  // also the driver's description
    const char *device_id;       // IEEE-1284 device ID the printer reports
    veld::JobRule rule;          // how pages go out
    bool two_sided;              // has a duplex unit
};

constexpr Model models[] = {
    {"oakt", "Veldran OAKT Printer", "MFG:Veldran;MDL:OAKT Printer;CMD:OAKT;", veld::JobRule::Streaming, false},
    {"oakt_duplex", "Veldran OAKT Duplex Printer", "MFG:Veldran;MDL:OAKT Duplex Printer;CMD:OAKT;",
     veld::JobRule::DuplexPairs, true},
};
constexpr size_t model_count = sizeof models / sizeof models[0];

constexpr std::array<pappl_pr_driver_t, model_count> driver_list()
{
    std::array<pappl_pr_driver_t, model_count> list{};
    for (size_t i = 0; i < model_count; i++)
        list[i] = {models[i].driver, models[i].make_and_model, models[i].device_id, nullptr};
    return list;
}

constexpr std::array<pappl_pr_driver_t, model_count> drivers = driver_list();

// The size every new printer starts with.
const char default_size[] = "iso_a4_210x297mm";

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

constexpr int resolutions[] = {300, 600, 1200};
constexpr int resolution_count = sizeof resolutions / sizeof resolutions[0];

// What the printer takes, as a MIME type.
const char printer_format[] = "application/vnd.veldprint-oakt";

// Mirror printing, a vendor attribute: mirror-image-supported and -default.
const char mirror_attribute[] = "mirror-image";

// What holds for the whole job, worked out once when it starts.
struct JobFacts {
    const Model *model = &models[0];
    bool mirror = false;           // the job's mirror-image, else the printer's saved default
    bool pappl_makes_copies = false;  // images: PAPPL repeats the pages itself
    int declared_pages = 0;        // pages the document says it has, 0 when unknown
};

// Bands a page encodes at once: two where the machine has two cores, so that
// the printer gets each page sooner than one thread could compress it.
int parallel_bands()
{
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

// Everything a job needs between its callbacks.
struct JobData {
    JobData(const JobFacts &f, pappl_device_t *device) : facts(f), sink(device), encoder(f.model->rule, sink)
    {
        encoder.set_parallel_bands(parallel_bands());
    }
    JobFacts facts;
    std::unique_ptr<JobCopy> copy;  // what the device takes, kept for the history page till the job's end
    DeviceSink sink;
    veld::JobEncoder encoder;
    int bytes_per_line = 0;  // raster bytes of the page's rows
    unsigned rows = 0;       // rows of the page that came
    unsigned height = 0;     // rows the page has
    bool page_open = false;
    bool failed = false;
    bool printer_refused = false;  // a write failed: nothing more goes out
};

// The model a printer was created with.
const Model &model_named(const char *driver)
{
    for (const Model &m : models)
        if (driver && strcmp(driver, m.driver) == 0)
            return m;
    return models[0];
}

// Says in the job's log why the encoder stopped, with the reason in the
// job's state.
void log_failure(pappl_job_t *job, const veld::Status &status, const char *when)
{
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Failed %s: %s", when, veld::describe(status).c_str());
    if (status.kind == veld::Status::WriteFailed) {
        // Told in the job and, until a job prints again, in the printer.
        papplJobSetReasons(job, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
        papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_OTHER, PAPPL_PREASON_NONE);
    }
}

// Records a failure; later callbacks of the job then do nothing.
bool check(pappl_job_t *job, JobData &data, const veld::Status &status, const char *when)
{
    if (status.ok())
        return true;
    log_failure(job, status, when);
    data.failed = true;
    data.printer_refused = status.kind == veld::Status::WriteFailed;
    return false;
}

JobData *job_data(pappl_job_t *job)
{
    return static_cast<JobData *>(papplJobGetData(job));
}

bool format_is(const char *format, std::initializer_list<const char *> formats)
{
    for (const char *f : formats)
        if (format && strcmp(format, f) == 0)
            return true;
    return false;
}

// The printer's saved mirror default: PAPPL 1.3.1 passes vendor defaults to
// no job (num_vendor is 0).
bool saved_mirror_default(pappl_printer_t *printer)
{
    bool mirror = false;
    if (ipp_t *attrs = papplPrinterGetDriverAttributes(printer)) {
        if (ipp_attribute_t *attr = ippFindAttribute(attrs, "mirror-image-default", IPP_TAG_BOOLEAN))
            mirror = ippGetBoolean(attr, 0);
        ippDelete(attrs);
    }
    return mirror;
}

JobFacts job_facts(pappl_job_t *job, const pappl_pr_options_t &options)
{
    JobFacts facts;
    pappl_printer_t *printer = papplJobGetPrinter(job);
    facts.model = &model_named(papplPrinterGetDriverName(printer));
    if (const char *v = cupsGetOption(mirror_attribute, options.num_vendor, options.vendor))
        facts.mirror = strcmp(v, "true") == 0;
    else if (ipp_attribute_t *attr = papplJobGetAttribute(job, mirror_attribute))
        facts.mirror = ippGetBoolean(attr, 0);
    else
        facts.mirror = saved_mirror_default(printer);
    const char *format = papplJobGetFormat(job);
    facts.pappl_makes_copies = format_is(format, {"image/jpeg", "image/png"});
    facts.declared_pages = papplJobGetImpressions(job);
    return facts;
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

// The page settings a job's options ask for, on top of the page's raster
// header: the same record fields the printer models' PPD options reach.
// The paper code comes from the size, because the job's header rounds some
// lengths down (A4 to 841 points).
veld::PageSettings settings_for_page(const JobFacts &facts, const pappl_pr_options_t &options,
                                     const cups_page_header2_t &header)
{
    veld::PageSettings s = veld::page_settings_from_header(header);
    int code = veld::paper_code_for_size(options.media.size_name);
    s.paper_code = code >= 0 ? code : veld::paper_code_for_length(header.PageSize[1]);
    s.media_type = media_code(options.media.type);
    s.density = density_level(options);
    s.mirror = facts.mirror;
    s.copies = facts.pappl_makes_copies ? 1 : std::max(1, options.copies);
    s.duplex = facts.model->two_sided && options.sides != PAPPL_SIDES_ONE_SIDED;
    s.short_edge_binding = s.duplex && options.sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    return s;
}

// The margins, in hundredths of a millimetre, that keep every supported
// size inside the printable area at every resolution.
void printable_margins(int &left_right, int &bottom_top)
{
    left_right = bottom_top = 0;
    for (const veld::PaperSize &size : veld::PaperSizes) {
        pwg_media_t *pwg = pwgMediaForPWG(size.pwg_name);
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

// Makes the job's encoder, with the facts of the whole job.
bool oakt_rstartjob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    if (papplJobGetData(job)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job has started already.");
        return false;
    }
    if (!watch_job(device, job))  // the device says why in the job's message
        return false;
    JobData *data = new (std::nothrow) JobData(job_facts(job, *options), device);
    if (!data) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "No enough memory.");
        return false;
    }
    papplJobSetData(job, data);
    data->copy = JobCopy::start(job);
    data->sink.copy_to(data->copy.get());
    return true;
}

// Opens a page with the settings of its header and the job's options.
bool oakt_rstartpage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *, unsigned page)
{
    JobData *data = job_data(job);
    if (!data || data->failed)
        return false;
    const cups_page_header2_t &header = options->header;
    if (const char *problem = veld::page_header_problem(header)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page %u cannot be printed: %s", page, problem);
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
        data->failed = true;
        return false;
    }
    veld::PageSettings settings = settings_for_page(data->facts, *options, header);
    data->bytes_per_line = settings.bytes_per_line;
    data->height = header.cupsHeight;
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                "Page %u: %dx%d pixels at %dx%d dpi, paper %d, media %d, density %d, copies %d, "
                "mirror %d, duplex %d, short edge %d.",
                page, settings.width, settings.height, settings.resolution_x, settings.resolution_y,
                settings.paper_code, settings.media_type, settings.density, settings.copies,
                settings.mirror, settings.duplex, settings.short_edge_binding);
    if (!check(job, *data, data->encoder.start_page(settings), "at the start of a page"))
        return false;
    // A streamed page's start records go to the printer now, not once PAPPL's
    // buffer of 8 KiB is full: the printer feeds paper as soon as it knows
    // the page, while the page's first bands are still being made.
    if (data->facts.model->rule == veld::JobRule::Streaming &&
        !check(job, *data, data->sink.flush(), "at the start of a page"))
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

// Completes the page and sends what the pairing rule sends now.  A page
// whose rows stopped coming (the document ended in it) fails the job.
bool oakt_rendpage(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned page)
{
    JobData *data = job_data(job);
    if (!data || data->failed || !data->page_open)
        return false;
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Page %u: %u of %u rows.", page, data->rows, data->height);
    if (data->rows < data->height && !papplJobIsCanceled(job)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The document ended in page %u, after %u of its %u rows.", page,
                    data->rows, data->height);
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        data->page_open = false;
        data->failed = true;
        // A page held in memory is never sent; a streamed page has sent its
        // first bands and ends white, so the printer gets whole documents.
        if (data->facts.model->rule == veld::JobRule::Streaming && data->encoder.end_page().ok())
            data->encoder.deliver_page();
        else
            data->encoder.abandon_page();
        return false;
    }
    data->page_open = false;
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
    if (data->page_open) {  // a page PAPPL never ended (a cancel): complete it
        data->page_open = false;
        if (!data->failed && check(job, *data, data->encoder.end_page(), "at the end of a page"))
            check(job, *data, data->encoder.deliver_page(), "sending a page");
    }
    if (data->failed) {
        // The pages accepted still go out (a held odd page behind its blank
        // page), unless the printer took nothing more.
        data->encoder.abandon_page();
        if (!data->printer_refused)
            data->encoder.finish();
        return false;
    }
    bool ok = check(job, *data, data->encoder.finish(), "at the end of the job");
    // The document said how many pages it has; fewer came.
    int pages = papplJobGetImpressionsCompleted(job);
    if (ok && data->facts.declared_pages > 0 && pages < data->facts.declared_pages && !papplJobIsCanceled(job)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The document ended after %d of its %d pages.", pages,
                    data->facts.declared_pages);
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        ok = false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%d pages, %lu bytes sent.", data->encoder.pages(),
                static_cast<unsigned long>(data->sink.written()));
    if (ok)  // the printer takes data again
        papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_NONE, PAPPL_PREASON_OTHER);
    return ok;
}

// The printer's one supply: black toner, its level unknown (the printer
// reports nothing back).
bool oakt_status(pappl_printer_t *printer)
{
    pappl_supply_t toner;
    memset(&toner, 0, sizeof toner);
    toner.color = PAPPL_SUPPLY_COLOR_BLACK;
    snprintf(toner.description, sizeof toner.description, "Black Toner");
    toner.is_consumed = true;
    toner.level = -2;  // IPP's "unknown"
    toner.type = PAPPL_SUPPLY_TYPE_TONER;
    papplPrinterSetSupplies(printer, 1, &toner);
    return true;
}

// Each printer created: its "What the printer got" page, and its DNS-SD
// services when the server already runs.
void printer_created(pappl_printer_t *printer, void *data)
{
    add_history_pages(printer, data);
    advertise_new_printer(printer);
}

}  // namespace

const pappl_pr_driver_t *oakt_drivers()
{
    return drivers.data();
}

int oakt_driver_count()
{
    return static_cast<int>(drivers.size());
}

// Labels for our own keywords would need a strings file, and PAPPL 1.3.1
// then lists its language twice in printer-strings-languages-supported,
// which breaks Get-Printer-Attributes for every client: the keywords stay
// unlabelled (docs/printer-app.md).
void add_system_parts(pappl_system_t *system)
{
    add_document_filters(system, printer_format);
    add_spooled_raster_filter(system, printer_format);
    // "What the printer got" for the printers loaded from the state, and for
    // each printer created later.  PAPPL only reads the driver list; its
    // parameter lacks the const.
    add_history_pages_to_printers(system);
    remove_history_with_printers(system);
    papplSystemSetPrinterDrivers(system, oakt_driver_count(), const_cast<pappl_pr_driver_t *>(oakt_drivers()),
                                 oakt_autoadd_cb, printer_created, oakt_driver_cb, nullptr);
}

// A printer is created only on a device the application allows (a file:
// printer writes only into the output folder).  Printers of the saved state
// are loaded before the system runs and keep their device: a refused one
// fails its jobs with the reason instead.
bool oakt_driver_cb(pappl_system_t *system, const char *driver_name, const char *device_uri, const char *,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *)
{
    std::string why;
    int error = 0;
    if (papplSystemIsRunning(system) && !device_uri_allowed(device_uri, why, error)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "The printer cannot be added: %s", why.c_str());
        errno = error;  // PAPPL tells the client the device is refused, and why
        return false;
    }
    const Model &model = model_named(driver_name);

    data->rstartjob_cb = oakt_rstartjob;
    data->rstartpage_cb = oakt_rstartpage;
    data->rwriteline_cb = oakt_rwriteline;
    data->rendpage_cb = oakt_rendpage;
    data->rendjob_cb = oakt_rendjob;
    data->status_cb = oakt_status;
    data->testpage_cb = oakt_testpage_cb;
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

    data->num_resolution = resolution_count;
    for (int i = 0; i < resolution_count; i++)
        data->x_resolution[i] = data->y_resolution[i] = resolutions[i];
    data->x_default = data->y_default = 600;

    printable_margins(data->left_right, data->bottom_top);
    data->num_media = 0;
    for (const veld::PaperSize &size : veld::PaperSizes)
        data->media[data->num_media++] = size.pwg_name;
    data->num_source = 1;
    data->source[0] = "auto";
    data->media_default = media_col(default_size, data->left_right, data->bottom_top);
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
    // What PAPPL 1.3.1 leaves out and the printer has: no preferred
    // attributes, one rendering intent, and (the one-sided model, which
    // PAPPL gives none) the back side of a sheet as the front.
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
    if (!model.two_sided)
        ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
    return true;
}

// The value of a key of an IEEE-1284 device ID ("MDL:OAKT Printer;"), in
// its short or long form; "" when absent.
std::string device_id_value(const std::string &id, const char *key, const char *long_key)
{
    size_t start = 0;
    while (start < id.size()) {
        size_t end = id.find(';', start);
        if (end == std::string::npos)
            end = id.size();
        std::string pair = id.substr(start, end - start);
        size_t colon = pair.find(':');
        if (colon != std::string::npos) {
            std::string name = pair.substr(0, colon);
            name.erase(0, name.find_first_not_of(' '));
            if (strcasecmp(name.c_str(), key) == 0 || strcasecmp(name.c_str(), long_key) == 0)
                return pair.substr(colon + 1);
        }
        start = end + 1;
    }
    return "";
}

// The model whose device ID names the same maker and model.
const char *oakt_autoadd_cb(const char *, const char *, const char *device_id, void *)
{
    if (!device_id)
        return nullptr;
    std::string mfg = device_id_value(device_id, "MFG", "MANUFACTURER");
    std::string mdl = device_id_value(device_id, "MDL", "MODEL");
    for (const Model &m : models)
        if (strcasecmp(mfg.c_str(), device_id_value(m.device_id, "MFG", "MANUFACTURER").c_str()) == 0 &&
            strcasecmp(mdl.c_str(), device_id_value(m.device_id, "MDL", "MODEL").c_str()) == 0)
            return m.driver;
    // Another model that speaks the stream prints as the one-sided model.
    if (device_id_value(device_id, "CMD", "COMMAND SET").find("OAKT") != std::string::npos)
        return models[0].driver;
    return nullptr;
}

}  // namespace veldapp
