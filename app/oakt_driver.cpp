// The OAKT printer models' capabilities.  The tables below and in
// oakt_models.h are constant, so any number of printers print at once.
#include "oakt_driver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <strings.h>

#include "devices/devices.h"
#include "oakt_icons.h"
#include "oakt_job.h"
#include "oakt_models.h"
#include "page_settings.h"
#include "printable_area.h"
#include "printed_test_page_job.h"

namespace veldapp {

namespace {

// The driver list, built from the model rows at compile time.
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

constexpr int resolutions[] = {300, 600, 1200};
constexpr int resolution_count = sizeof resolutions / sizeof resolutions[0];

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
            PrintableArea area = printable_area(pwg->width, pwg->length, res);
            int cut_x = page_pixels(pwg->width, res) - area.width;
            int cut_y = page_pixels(pwg->length, res) - area.height;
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

}  // namespace

const char *oakt_mime_cb(const unsigned char *header, size_t size, void *)
{
    static const unsigned char magic[4] = {'O', 'A', 'K', 'T'};
    return size >= sizeof magic && memcmp(header, magic, sizeof magic) == 0 ? printer_format : nullptr;
}

const pappl_pr_driver_t *oakt_drivers()
{
    return drivers.data();
}

int oakt_driver_count()
{
    return static_cast<int>(drivers.size());
}

namespace {

// The model's own icons (printer-icons, the web pages) in place of PAPPL's
// placeholder.
void set_icons(pappl_pr_driver_data_t *data, bool two_sided)
{
    const IconPng *icons = oakt_icons(two_sided);
    for (int i = 0; i < 3; i++) {
        data->icons[i].data = icons[i].data;
        data->icons[i].datalen = icons[i].size;
    }
}

}  // namespace

// A printer is created only on a device the application allows (a file:
// printer writes only into the output folder).  Printers of the saved state
// are loaded before the system runs and keep their device: a refused one
// fails its jobs with the reason instead.
bool oakt_driver_cb(pappl_system_t *system, const char *driver_name, const char *device_uri, const char *,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *read_ahead)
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
    data->printfile_cb = oakt_printfile;  // a stream in the printer's format goes as it is
    data->extension = read_ahead;         // the jobs' shared read-ahead (oakt_job)
    data->format = printer_format;
    snprintf(data->make_and_model, sizeof data->make_and_model, "%s", model.make_and_model);
    set_icons(data, model.two_sided);
    data->ppm = 20;
    data->kind = PAPPL_KIND_DOCUMENT;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->color_supported = static_cast<pappl_color_mode_t>(PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME);
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->raster_types = static_cast<pappl_raster_type_t>(
        PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8);
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_BLACK_1;

    if (model.two_sided) {
        data->duplex = PAPPL_DUPLEX_NORMAL;
        data->sides_supported = static_cast<pappl_sides_t>(PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE |
                                                           PAPPL_SIDES_TWO_SIDED_SHORT_EDGE);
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
    data->num_type = media_type_count;
    for (int i = 0; i < data->num_type; i++)
        data->type[i] = media_types[i].keyword;

    data->darkness_supported = 5;
    data->darkness_configured = 50;
    data->darkness_default = 0;

    data->num_vendor = 1;
    data->vendor[0] = mirror_attribute;
    *attrs = ippNew();
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "mirror-image-supported", 1);
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "mirror-image-default", new_printer_mirror);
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

namespace {

// The maker, model and command set an IEEE-1284 device ID names, parsed by
// PAPPL, in their short or long keys; "" for each one absent.
struct DeviceIdentity {
    std::string make, model, commands;
};

DeviceIdentity device_identity(const char *device_id)
{
    cups_option_t *pairs = nullptr;
    int count = papplDeviceParseID(device_id, &pairs);
    auto value = [&](const char *key, const char *long_key) {
        const char *v = cupsGetOption(key, count, pairs);
        if (!v)
            v = cupsGetOption(long_key, count, pairs);
        return std::string(v ? v : "");
    };
    DeviceIdentity identity{value("MFG", "MANUFACTURER"), value("MDL", "MODEL"), value("CMD", "COMMAND SET")};
    cupsFreeOptions(count, pairs);
    return identity;
}

bool same_words(const std::string &a, const std::string &b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Whether a command set ("PJL, PCL, OAKT") names the stream: one of its
// commands is OAKT, not a longer name that holds the letters.
bool speaks_oakt(const std::string &commands)
{
    for (size_t start = 0; start <= commands.size();) {
        size_t end = std::min(commands.find(',', start), commands.size());
        size_t first = commands.find_first_not_of(' ', start);
        size_t last = commands.find_last_not_of(' ', end == 0 ? 0 : end - 1);
        if (first < end && last != std::string::npos && last >= first &&
            same_words(commands.substr(first, last - first + 1), "OAKT"))
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// The model whose device ID names the same maker and model; another
// printer that speaks the stream prints as the one-sided model.
const char *oakt_autoadd_cb(const char *, const char *, const char *device_id, void *)
{
    if (!device_id)
        return nullptr;
    DeviceIdentity found = device_identity(device_id);
    for (const Model &m : models) {
        DeviceIdentity own = device_identity(m.device_id);
        if (same_words(found.make, own.make) && same_words(found.model, own.model))
            return m.driver;
    }
    if (speaks_oakt(found.commands))
        return models[0].driver;
    return nullptr;
}

}  // namespace veldapp
