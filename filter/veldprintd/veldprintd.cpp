// veldprintd: the buffered duplex filter.  Each page's document is built in
// memory; simplex pages go out at once, duplex pages in pairs, even page
// first, and a duplex job ending on an odd page gets a blank page before it.
#include <climits>
#include <utility>

#include "../encode/encode.h"
#include "../frame/frame.h"
#include "../frame/settings.h"
#include "../messages.h"
#include "../output/output.h"

extern const bool BufferedDuplexDriver = true;

namespace {

// Document buffers start small and grow with what the page needs.
const size_t InitialDocSize = 64 * 1024;

// The odd page of a duplex job waiting for its even page.
struct HeldPage {
    DocImage doc;
    bool held = false;
    cups_page_header2_t headerlast{};
};
HeldPage Odd;

// Sends one document; a printer that stops taking data fails the job.
void send_document(FilterJob &job, const DocImage &doc)
{
    int size = doc.size() > (size_t)INT_MAX ? -1 : (int)doc.size();
    int sent = SendToPrinter(job.out, doc.data(), size);
    if (sent != size || ferror(job.out)) {
        _cupsLangPrintError("ERROR", "Unable to write print data");
        fail_job(job, "The printer did not take the whole page.");
    }
}

// Sends the held odd page and forgets it.
void send_held_page(FilterJob &job)
{
    send_document(job, Odd.doc);
    Odd.doc = DocImage();
    Odd.held = false;
}

// Builds one page's document from the page image: start records, settings,
// rows (unless the page is the blank completing one), bands, end record.
DocImage build_document(FilterJob &job, const cups_page_header2_t &header, const PageGeometry &geometry,
                        bool read_rows)
{
    DocImage doc(InitialDocSize);
    if (doc.failed())
        no_memory_exit(job);
    start_doc_mem(doc);
    StartPage(job.ppd, &header);
    if (read_rows)
        read_page_rows(job, ImageBuffer, geometry);
    int dataLen = 0;
    pbm_pages_mem(ImageBuffer, geometry.rawW, geometry.rawBpl, geometry.height, doc, &dataLen);
    end_doc_mem(doc);
    EndPage();
    if (doc.failed())
        no_memory_exit(job);
    return doc;
}

}  // namespace

// Drops a held odd page unsent, for a fuzz build that runs many jobs in one
// process; a real job ends with its process.
void forget_held_page()
{
    Odd = HeldPage();
}

// One page, then the sending rule: simplex now, odd duplex held, even duplex
// sent with the held odd page after it.
void page_driver(FilterJob &job)
{
    PageGeometry geometry = page_geometry(job.header);
    ImageBuffer = allocate_page_image(geometry);
    if (!ImageBuffer)
        no_memory_exit(job);

    Duplex = header_flag(job.header.Duplex);
    ShotFlip = header_flag(job.header.Tumble);
    bool even = Duplex && Page % 2 == 0;

    // A simplex page after a held odd page: the held page goes first, alone.
    if (!Duplex && Odd.held)
        send_held_page(job);
    if (Duplex && !even)
        Odd.headerlast = job.header;

    DocImage doc = build_document(job, job.header, geometry, true);
    report_page_finished();

    if (!Duplex) {
        send_document(job, doc);
    } else if (!even) {
        Odd.doc = std::move(doc);
        Odd.held = true;
    } else {
        send_document(job, doc);
        if (Odd.held)
            send_held_page(job);
    }
}

// A duplex job that ended on an odd page: a blank page with every setting of
// that page goes out first, then the held page.
void end_of_job(FilterJob &job)
{
    if (!Odd.held)
        return;
    Page++;
    PageGeometry geometry = page_geometry(Odd.headerlast);
    ImageBuffer = allocate_page_image(geometry);
    if (!ImageBuffer)
        no_memory_exit(job);
    DocImage blank = build_document(job, Odd.headerlast, geometry, false);
    send_document(job, blank);
    send_held_page(job);
}

int main(int argc, char **argv)
{
    return filter_main(argc, argv);
}
