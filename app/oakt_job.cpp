// The job callbacks of the OAKT driver.  Everything that spans the lines
// and pages of a job lives in one JobData hung on the job, filled when the
// job starts; the model tables are constant, so any number of printers
// print at once and the page callbacks ask PAPPL nothing.
#include "oakt_job.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "device_sink.h"
#include "devices/devices.h"
#include "job_encoder.h"
#include "job_history.h"
#include "oakt_models.h"
#include "oaktread.h"
#include "page_settings.h"

namespace veldapp {

namespace {

// What holds for the whole job, worked out once when it starts.
struct JobFacts {
    const Model *model = &model_named(nullptr);
    bool mirror = false;              // the job's mirror-image, else the printer's saved default
    bool pappl_makes_copies = false;  // images: PAPPL repeats the pages itself
    int declared_pages = 0;           // pages the document says it has, 0 when unknown
};

// Bands a page encodes at once: one a core, on threads of the job's own,
// so that the printer gets each page sooner than one thread could compress
// it.  Two at most: a page's bands go out in order, and more threads only
// hold more bands.
int parallel_bands()
{
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

// The read-ahead the server's jobs share, from the printer's driver data.
veld::ReadAheadBudget *shared_read_ahead_of(pappl_job_t *job)
{
    pappl_pr_driver_data_t driver;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
    return static_cast<veld::ReadAheadBudget *>(driver.extension);
}

// Everything a job needs between its callbacks.
struct JobData {
    JobData(const JobFacts &f, pappl_device_t *device, veld::ReadAheadBudget *read_ahead)
        : facts(f), sink(device), encoder(f.model->rule, sink)
    {
        encoder.set_parallel_bands(parallel_bands(), read_ahead);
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
    s.media_type = media_type_code(options.media.type);
    s.density = density_level(options);
    s.mirror = facts.mirror;
    s.copies = facts.pappl_makes_copies ? 1 : std::max(1, options.copies);
    s.duplex = facts.model->two_sided && options.sides != PAPPL_SIDES_ONE_SIDED;
    s.short_edge_binding = s.duplex && options.sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    return s;
}

// Reads a spooled stream whole; false with the reason when it cannot or it
// is larger than a stream the printer is sent whole.
bool read_stream(const char *path, std::vector<uint8_t> &bytes, std::string &why)
{
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "the spooled document is missing";
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > MaxStreamBytes) {
        why = "it is larger than " + std::to_string(MaxStreamBytes >> 20) + " MiB";
        return false;
    }
    if (!oakt::read_file(path, bytes)) {
        why = "the spooled document cannot be read";
        return false;
    }
    return true;
}

// The first fault the stream reader finds in a stream, bands decoded; ""
// when the printer may be sent it as it is.
std::string stream_fault(const std::vector<uint8_t> &bytes)
{
    std::vector<std::string> problems = oakt::check(bytes.data(), bytes.size(), true);
    if (problems.empty())
        return "";
    return problems.front() + (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) + " more)" : "");
}

}  // namespace

// A stream of the printer's own format (one kept from an earlier job, say)
// goes to the printer byte for byte, once the stream reader finds it
// well-formed with every band decoded: the printer gets no broken stream.
bool oakt_printfile(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device)
{
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_stream(papplJobGetFilename(job), bytes, why) || !(why = stream_fault(bytes)).empty()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The OAKT stream cannot be printed: %s", why.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    if (!ready_device_or_fail_job(device, job))
        return false;
    DeviceSink sink(device);
    std::unique_ptr<JobCopy> copy = JobCopy::start(job);
    sink.copy_to(copy.get());
    veld::Status status = sink.write(bytes.data(), bytes.size(), veld::SendStep);
    if (status.ok())
        status = sink.flush();
    if (!status.ok()) {
        log_failure(job, status, "sending the stream");
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The OAKT stream sent as it is: %lu bytes.",
                static_cast<unsigned long>(sink.written()));
    papplPrinterSetReasons(papplJobGetPrinter(job), PAPPL_PREASON_NONE, PAPPL_PREASON_OTHER);
    return true;
}

size_t shared_read_ahead()
{
    return 4 * 1024 * 1024;
}

// Makes the job's encoder, with the facts of the whole job.
bool oakt_rstartjob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    if (papplJobGetData(job)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job has started already.");
        return false;
    }
    if (!ready_device_or_fail_job(device, job))  // the device says why in the job's message
        return false;
    JobData *data = new (std::nothrow) JobData(job_facts(job, *options), device, shared_read_ahead_of(job));
    if (!data) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not enough memory.");
        return false;
    }
    papplJobSetData(job, data);
    // A canceled page ends white from the rows read ahead on: the job ends
    // without waiting for them to be encoded.
    data->encoder.set_stop_check([job] { return papplJobIsCanceled(job); });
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
                settings.paper_code, settings.media_type, settings.density, settings.copies, settings.mirror,
                settings.duplex, settings.short_edge_binding);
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
bool oakt_rwriteline(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned, const unsigned char *line)
{
    JobData *data = job_data(job);
    if (!data || data->failed || !data->page_open)
        return false;
    data->rows++;
    return check(job, *data, data->encoder.add_row(line, static_cast<size_t>(data->bytes_per_line)), "in a page");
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

}  // namespace veldapp
