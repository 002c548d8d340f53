// Runs Ghostscript's cups device on the spooled document and reads its
// raster back page by page.  Copies: the printer makes them (the copies
// record), except collated copies, which are whole renderings of the
// document, each a job of its own for the pairing rule, as CUPS does.
#include "gs_filter.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/raster.h>

#include "raster_pages.h"

extern char **environ;

namespace veldapp {

namespace {

// The Ghostscript child and the read end of its raster output.
class Renderer {
public:
    Renderer() = default;
    Renderer(const Renderer &) = delete;
    Renderer &operator=(const Renderer &) = delete;
    ~Renderer() { stop(true); }

    // Starts Ghostscript with its standard output on a pipe.
    bool start(const std::vector<std::string> &args, pappl_job_t *job)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int err = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (err != 0) {
            close(fds[0]);
            pid_ = -1;
            papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Ghostscript could not be started: %s", strerror(err));
            return false;
        }
        fd_ = fds[0];
        raster_ = cupsRasterOpen(fd_, CUPS_RASTER_READ);
        return raster_ != nullptr;
    }

    cups_raster_t *raster() { return raster_; }

    // Ends the child (killed when asked, or when its output is not wanted);
    // true when it ran to a clean end.
    bool stop(bool kill_it)
    {
        if (raster_)
            cupsRasterClose(raster_);
        raster_ = nullptr;
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        if (pid_ <= 0)
            return false;
        if (kill_it)
            kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    cups_raster_t *raster_ = nullptr;
};

// Points from hundredths of a millimetre.
double points(int hundredths_mm)
{
    return hundredths_mm * 72.0 / 2540.0;
}

// One rendering of the document through the driver's raster callbacks;
// false when the job failed.
bool print_rendering(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    Renderer gs;
    const char *document = papplJobGetFilename(job);
    if (!document) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job has no document file.");
        return false;
    }
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
    if (!driver.rstartjob_cb(job, options, device))
        return false;
    unsigned pages = 0;
    bool ok = gs.start(ghostscript_args(*options, document), job) &&
              print_raster_pages(job, options, device, driver, gs.raster(), nullptr, pages);
    bool canceled = papplJobIsCanceled(job);
    bool clean = gs.stop(canceled || !ok);
    if (ok && !canceled && !clean) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Ghostscript could not render the document.");
        ok = false;
    }
    if (ok && pages == 0 && !canceled) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The document has no pages.");
        ok = false;
    }
    return driver.rendjob_cb(job, options, device) && ok;
}

// True when the job asks for collated copies of several.
bool collated_copies(pappl_job_t *job, const pappl_pr_options_t &options)
{
    if (options.copies <= 1)
        return false;
    ipp_attribute_t *attr = papplJobGetAttribute(job, "multiple-document-handling");
    const char *handling = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return !handling || strcmp(handling, "separate-documents-uncollated-copies") != 0;
}

// The filter PAPPL calls for a PDF or PostScript job.
bool render_document(pappl_job_t *job, pappl_device_t *device, void *)
{
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, false);
    if (!options)
        return false;
    bool ok = true;
    if (collated_copies(job, *options)) {
        int copies = options->copies;
        options->copies = 1;
        for (int c = 0; c < copies && ok && !papplJobIsCanceled(job); c++)
            ok = print_rendering(job, options, device);
    } else {
        ok = print_rendering(job, options, device);
    }
    papplJobDeletePrintOptions(options);
    return ok;
}

}  // namespace

std::vector<std::string> ghostscript_args(const pappl_pr_options_t &options, const std::string &document)
{
    char res[64], width[64], height[64];
    snprintf(res, sizeof res, "-r%dx%d", options.printer_resolution[0], options.printer_resolution[1]);
    snprintf(width, sizeof width, "-dDEVICEWIDTHPOINTS=%.3f", points(options.media.size_width));
    snprintf(height, sizeof height, "-dDEVICEHEIGHTPOINTS=%.3f", points(options.media.size_length));
    return {"gs",
            "-q",
            "-dSAFER",
            "-dNOPAUSE",
            "-dBATCH",
            "-dNOINTERPOLATE",
            "-dNOMEDIAATTRS",
            "-sstdout=%stderr",
            "-sOutputFile=%stdout",
            "-sDEVICE=cups",
            "-dcupsColorSpace=3",  // black, 1 = ink
            "-dcupsBitsPerColor=1",
            "-dcupsColorOrder=0",
            res,
            width,
            height,
            "-dFIXEDMEDIA",
            "-dPDFFitPage",
            "-f",
            document};
}

// PAPPL lists a format as supported when a filter turns it into raster,
// and runs the filter that turns it into the printer's own format.
void add_document_filters(pappl_system_t *system, const char *printer_format)
{
    for (const char *format : {"application/pdf", "application/postscript"}) {
        papplSystemAddMIMEFilter(system, format, "image/pwg-raster", render_document, nullptr);
        papplSystemAddMIMEFilter(system, format, printer_format, render_document, nullptr);
    }
}

}  // namespace veldapp
