// The test print of a printer, made from its defaults.
#include "printed_test_page_job.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "oakt_models.h"
#include "server_folders.h"

namespace veldapp {

// Reads the printer's driver data each time. A zero or negative x_default falls back to 600 dpi.
// Any duplex mode other than none makes the page two-sided, which gives two pages. The mirror
// setting comes from saved_mirror_default, not from the driver data.
TestPageSpec test_page_spec(pappl_printer_t *printer)
{
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    TestPageSpec spec;
    spec.model = data.make_and_model;
    spec.two_sided = data.duplex != PAPPL_DUPLEX_NONE;
    spec.resolution = data.x_default > 0 ? data.x_default : 600;
    spec.paper = data.media_default.size_name;
    spec.width_hmm = data.media_default.size_width;
    spec.length_hmm = data.media_default.size_length;
    spec.media_type = data.media_default.type;
    spec.darkness_configured = data.darkness_configured;
    spec.darkness_default = data.darkness_default;
    spec.mirror = saved_mirror_default(printer);
    return spec;
}

const char *oakt_testpage_cb(pappl_printer_t *printer, char *buffer, size_t bufsize)
{
    // A name of its own for every test print, in the spool folder, where
    // PAPPL removes the job's document with the job.
    const std::string &spool = spool_directory();
    // mkstemp replaces the trailing XXXXXX in place, so each call gets a new file such as
    // p3-testpage-a1B2c3.
    std::string path = spool + "/p" + std::to_string(papplPrinterGetID(printer)) + "-testpage-XXXXXX";
    // An empty spool folder skips mkstemp, so no file is made relative to the working directory.
    int fd = spool.empty() ? -1 : mkstemp(&path[0]);
    // A path that would not fit in `buffer` is rejected here, and the file just made is removed so
    // nothing is left behind.
    if (fd < 0 || path.size() >= bufsize) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The test page file cannot be made in \"%s\".", spool.c_str());
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
        return nullptr;
    }
    // Only the name is needed: write_test_print reopens the path with fopen and removes the file
    // itself when it fails.
    close(fd);
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    std::string why;
    if (!write_test_print(path, test_page_spec(printer), data.gdither, why)) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The test page cannot be made: %s", why.c_str());
        return nullptr;
    }
    // The size check above guarantees the whole path fits in `buffer`.
    snprintf(buffer, bufsize, "%s", path.c_str());
    return buffer;
}

}  // namespace veldapp
