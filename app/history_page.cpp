// The history pages: an HTML page at <printer>/history listing the kept
// jobs, and <printer>/history/page.png?job=N&page=M[&size=full] with one
// page's picture, decoded by the stream reader, scaled down for the list
// or at full size.  The documents are private: both are for administrators
// alone, by the rule of PAPPL's administrative IPP operations, which is
// stricter than PAPPL's own settings pages (open to every client while no
// password or authentication service is set).
#include "history_page.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job_history.h"
#include "oakt_models.h"
#include "oaktread.h"
#include "page_settings.h"

namespace veldapp {

const char history_label[] = "What the printer got";

namespace {

// The preview's largest size in screen pixels.
const uint32_t PreviewWidth = 300, PreviewHeight = 420;

// True for an administrator; otherwise the refusal is sent.  The web
// interface's own login (a password or an authentication service) comes
// first, then PAPPL's admin rule: the local socket, localhost without an
// authentication service, or a user of the admin group.
bool admin(pappl_client_t *client)
{
    if (!papplClientHTMLAuthorize(client))
        return false;
    http_status_t code = papplClientIsAuthorized(client);
    if (code == HTTP_STATUS_CONTINUE)
        return true;
    papplClientRespond(client, code, nullptr, nullptr, 0, 0);
    return false;
}

// The form or query values of a request, freed with it.
struct Form {
    explicit Form(pappl_client_t *client) { count = papplClientGetForm(client, &values); }
    ~Form() { cupsFreeOptions(count, values); }
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;
    const char *get(const char *name) const { return cupsGetOption(name, count, values); }
    int number(const char *name) const
    {
        const char *v = get(name);
        return v ? atoi(v) : 0;
    }
    int count = 0;
    cups_option_t *values = nullptr;
};

// The kept stream of a job the printer still has, read whole; false when
// there is none.
bool read_kept(pappl_printer_t *printer, int job_id, std::vector<uint8_t> &bytes)
{
    for (const KeptJob &kept : trim_kept_jobs(printer))
        if (kept.job_id == job_id)
            return oakt::read_file(kept.path, bytes);
    return false;
}

std::string printer_path(pappl_printer_t *printer, const char *sub)
{
    char path[1024];
    papplPrinterGetPath(printer, sub, path, sizeof path);
    return path;
}

const char *density_words(uint32_t level)
{
    static const char *const names[] = {"lightest", "light", "normal", "dark", "darkest"};
    return level < sizeof names / sizeof names[0] ? names[level] : "out of range";
}

std::string millimetres(uint32_t w1200, uint32_t h1200)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.1f x %.1f mm", w1200 * 25.4 / 1200, h1200 * 25.4 / 1200);
    return buf;
}

// One page's records in words, as table rows.
void put_records(pappl_client_t *client, const oakt::Document &doc)
{
    auto row = [client](const char *name, const std::string &value) {
        papplClientHTMLPrintf(client, "<tr><th>%s</th><td>", name);
        papplClientHTMLEscape(client, value.c_str(), 0);
        papplClientHTMLPuts(client, "</td></tr>\n");
    };
    papplClientHTMLPuts(client, "<table class=\"records\">\n");
    row("Paper", "code " + std::to_string(doc.paper) + ", " + millimetres(doc.w1200, doc.h1200));
    row("Resolution", std::to_string(doc.resx) + " x " + std::to_string(doc.resy) + " dpi");
    row("Image", std::to_string(doc.width) + " x " + std::to_string(doc.height) + " pixels, " +
                     millimetres(doc.offset_left, doc.offset_top) + " from the paper's top left corner");
    row("Media", "type " + std::to_string(doc.media) + ", " + media_type_words(doc.media));
    row("Density", std::to_string(doc.density) + ", " + density_words(doc.density) + " (0 to 4)");
    row("Copies", std::to_string(doc.copies));
    row("Duplex", !doc.duplex ? "one-sided" : doc.short_edge ? "two-sided, short edge" : "two-sided, long edge");
    row("Mirror", "no record: mirrored rows arrive reversed");
    row("Bands", std::to_string(doc.bands.size()) + " JBIG bands of up to 256 rows");
    row("Bytes", std::to_string(doc.size));
    papplClientHTMLPuts(client, "</table>\n");
}

// A kept stream: its documents, each with its picture and records, and
// the stream's problems.
void put_stream(pappl_client_t *client, pappl_printer_t *printer, int job_id, const std::vector<uint8_t> &bytes)
{
    oakt::Stream stream = oakt::parse(bytes.data(), bytes.size());
    papplClientHTMLPrintf(client, "<p>%lu bytes sent, %lu documents.</p>\n", static_cast<unsigned long>(bytes.size()),
                          static_cast<unsigned long>(stream.docs.size()));
    std::vector<std::string> problems = oakt::check(bytes.data(), bytes.size(), false);
    if (!problems.empty()) {
        papplClientHTMLPuts(client, "<p>The stream breaks the printer's rules:</p>\n<ul>\n");
        for (const std::string &p : problems) {
            papplClientHTMLPuts(client, "<li>");
            papplClientHTMLEscape(client, p.c_str(), 0);
            papplClientHTMLPuts(client, "</li>\n");
        }
        papplClientHTMLPuts(client, "</ul>\n");
    }
    std::string png = printer_path(printer, "history/page.png");
    for (size_t i = 0; i < stream.docs.size(); i++) {
        const oakt::Document &doc = stream.docs[i];
        papplClientHTMLPrintf(client, "<div class=\"sent-page\"><div><h3>Document %lu as sent</h3>\n",
                              static_cast<unsigned long>(i + 1));
        if (doc.has_page && doc.width > 0 && doc.height > 0) {
            uint32_t f = oakt::shrink_factor(doc.width, doc.height, PreviewWidth, PreviewHeight);
            papplClientHTMLPrintf(client,
                                  "<a href=\"%s?job=%d&amp;page=%lu&amp;size=full\" title=\"Full size\">"
                                  "<img class=\"sent\" src=\"%s?job=%d&amp;page=%lu\" width=\"%u\" height=\"%u\" "
                                  "alt=\"Document %lu of job %d as the printer got it\"></a>\n",
                                  png.c_str(), job_id, static_cast<unsigned long>(i + 1), png.c_str(), job_id,
                                  static_cast<unsigned long>(i + 1), (doc.width + f - 1) / f, (doc.height + f - 1) / f,
                                  static_cast<unsigned long>(i + 1), job_id);
        } else {
            papplClientHTMLPuts(client, "<p>No page image in this document.</p>\n");
        }
        papplClientHTMLPuts(client, "</div>\n");
        put_records(client, doc);
        papplClientHTMLPuts(client, "</div>\n");
    }
}

// One kept job: its name and state, and its stream once it has ended.
void put_job(pappl_client_t *client, pappl_printer_t *printer, const KeptJob &kept)
{
    // What the page needs of the job, taken at once: a job that leaves the
    // history is freed a while later, and the writes below may wait on a
    // slow client.
    pappl_job_t *job = papplPrinterFindJob(printer, kept.job_id);
    if (!job)
        return;
    ipp_jstate_t state = papplJobGetState(job);
    const char *job_name = papplJobGetName(job);
    std::string name = job_name ? job_name : "";
    const char *state_name = ippEnumString("job-state", static_cast<int>(state));
    papplClientHTMLPrintf(client, "<section class=\"kept-job\" id=\"job-%d\" data-state=\"%s\">\n", kept.job_id,
                          state_name);
    papplClientHTMLPrintf(client, "<h2 class=\"title\">Job %d: <span class=\"job-name\">", kept.job_id);
    papplClientHTMLEscape(client, name.c_str(), 0);
    papplClientHTMLPrintf(client, "</span> (%s)</h2>\n", state_name);
    std::vector<uint8_t> bytes;
    if (state < IPP_JSTATE_CANCELED)
        papplClientHTMLPuts(client, "<p>Still printing: its pages show once it has ended.</p>\n");
    else if (!oakt::read_file(kept.path, bytes))
        papplClientHTMLPuts(client, "<p>Its stream is no longer kept.</p>\n");
    else
        put_stream(client, printer, kept.job_id, bytes);
    papplClientHTMLPuts(client, "</section>\n");
}

// The page: the switch, then the kept jobs, newest first.
bool history_page(pappl_client_t *client, void *data)
{
    auto *printer = static_cast<pappl_printer_t *>(data);
    if (!admin(client))
        return true;
    const char *status = nullptr;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        Form form(client);
        if (form.count == 0 || !papplClientIsValidForm(client, form.count, form.values))
            status = "Invalid form submission.";
        else if (!set_keeping(printer, form.get("keep") != nullptr))
            status = "The setting could not be saved.";
        else
            status = form.get("keep") ? "What the printer is sent is kept."
                                      : "Nothing is kept, and what was kept is removed.";
    }
    papplClientHTMLPrinterHeader(client, printer, history_label, 0, nullptr, nullptr);
    papplClientHTMLPuts(client,
                        "<style>.sent-page{display:flex;flex-wrap:wrap;align-items:flex-start;gap:0 2em;"
                        "margin:0 0 2em 0}img.sent{border:1px solid #888;background:#fff}"
                        "table.records{margin-top:3em}table.records th{text-align:left;padding-right:1em}</style>\n"
                        "<div class=\"row\"><div class=\"col-12\">\n");
    if (status)
        papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", status);
    bool on = keeping(printer);
    papplClientHTMLStartForm(client, printer_path(printer, "history").c_str(), false);
    papplClientHTMLPrintf(client,
                          "<p><label><input type=\"checkbox\" name=\"keep\"%s> Keep what the printer is sent "
                          "for its last %lu jobs (at most %lu MB), for this page</label> "
                          "<input type=\"submit\" value=\"Save\"></p></form>\n",
                          on ? " checked" : "", static_cast<unsigned long>(KeptJobs),
                          static_cast<unsigned long>(KeptBytes >> 20));
    std::vector<KeptJob> kept = trim_kept_jobs(printer);
    if (!on)
        papplClientHTMLPuts(client, "<p>Nothing is kept for this printer.</p>\n");
    else if (kept.empty())
        papplClientHTMLPuts(client, "<p>No job kept yet: print something, a test page for one.</p>\n");
    for (const KeptJob &k : kept)
        put_job(client, printer, k);
    papplClientHTMLPuts(client, "</div></div>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

// One page's picture as PNG: scaled down to the preview size with an
// area-averaging filter, or at full size.
bool page_picture(pappl_client_t *client, void *data)
{
    auto *printer = static_cast<pappl_printer_t *>(data);
    if (!admin(client))
        return true;
    Form form(client);
    int job_id = form.number("job"), page = form.number("page");
    const char *size = form.get("size");
    bool full = size && strcmp(size, "full") == 0;
    std::vector<uint8_t> bytes, png;
    if (job_id <= 0 || page <= 0 || !read_kept(printer, job_id, bytes))
        return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    oakt::Stream stream = oakt::parse(bytes.data(), bytes.size());
    if (static_cast<size_t>(page) > stream.docs.size())
        return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    oakt::Bitmap bitmap;
    std::string err;
    bool made = oakt::render_page(stream.docs[page - 1], bitmap, err);
    if (made && full) {
        made = oakt::png_bytes(bitmap, png);
    } else if (made) {
        uint32_t f = oakt::shrink_factor(bitmap.width, bitmap.height, PreviewWidth, PreviewHeight);
        made = oakt::png_bytes(oakt::shrink(bitmap, f), png);
    }
    if (!made) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Page %d of job %d cannot be shown: %s", page, job_id,
                        err.empty() ? "no picture" : err.c_str());
        return papplClientRespond(client, HTTP_STATUS_SERVER_ERROR, nullptr, nullptr, 0, 0);
    }
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, png.size()))
        return false;
    http_t *http = papplClientGetHTTP(client);
    if (httpWrite2(http, reinterpret_cast<const char *>(png.data()), png.size()) < 0)
        return false;
    return httpFlushWrite(http) >= 0;
}

}  // namespace

void add_history_pages(pappl_printer_t *printer, void *)
{
    pappl_system_t *system = papplPrinterGetSystem(printer);
    std::string page = printer_path(printer, "history");
    papplSystemAddResourceCallback(system, page.c_str(), "text/html", history_page, printer);
    papplSystemAddResourceCallback(system, printer_path(printer, "history/page.png").c_str(), "image/png", page_picture,
                                   printer);
    papplPrinterAddLink(printer, history_label, page.c_str(),
                        static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS));
    // Streams of jobs PAPPL no longer has (its state lost them) go now.
    trim_kept_jobs(printer);
}

}  // namespace veldapp
