// The job encoder: what spans the pages of a job.  It counts the pages,
// fills each document's duplex record by the rule of the program, and, for
// printers that take two-sided pages in pairs, builds each page in memory,
// holds the odd page, sends the even page first and completes a job that
// ends on an odd page with a blank page.
#ifndef VELDPRINT_JOB_ENCODER_H
#define VELDPRINT_JOB_ENCODER_H

#include <memory>

#include "page_encoder.h"
#include "records.h"

namespace veld {

enum class JobRule {
    // Each record goes to the printer as it is made, pages in order.  The
    // document of a page is started before its settings are known to the
    // printer, so its duplex record carries the previous page's duplex flag
    // (no flag on the first page) and never a short-edge binding.
    Streaming,
    // Each page is built in memory.  One-sided pages go out at once;
    // two-sided pages go out in pairs, even page first; a two-sided job
    // ending on an odd page gets a blank completing page, sent before it.
    // The duplex record carries the page's own flags.
    DuplexPairs,
};

class JobEncoder {
public:
    JobEncoder(JobRule rule, OutputSink &printer, Clock clock = system_clock);
    ~JobEncoder();
    JobEncoder(const JobEncoder &) = delete;
    JobEncoder &operator=(const JobEncoder &) = delete;

    // Pages started from now on encode this many bands at once, on threads
    // of the job's own (see BandEncoders), reading ahead of them within
    // `shared` when given; 1 (on the caller's thread) unless set.  Call
    // between pages.
    void set_parallel_bands(int bands, ReadAheadBudget *shared = nullptr);

    // Opens a page: reserves its memory first (NoMemory leaves the output
    // ending on a complete document), then writes its start records.
    Status start_page(const PageSettings &settings);
    // Where the next raster row goes (bytes_per_line bytes), and taking it.
    uint8_t *next_row();
    Status commit_row();
    Status add_row(const uint8_t *row, size_t length);
    // Completes the page: white for the rows that never came, then its end
    // records.  A streaming page is then flushed to the printer.
    Status end_page();
    // Drops the page's rows that no thread has begun to encode (see
    // PageEncoder::drop_waiting_rows): end_page() then ends it white at
    // once.  For a canceled job.
    void drop_waiting_rows();
    // Asked as a page ends and while it waits for its bands: true (the job
    // is canceled) drops its rows waiting.  Called on the job's thread.
    void set_stop_check(std::function<bool()> stopped) { stopped_ = std::move(stopped); }
    // Sends what the pairing rule sends after a completed page.
    Status deliver_page();
    // Drops the page in progress after a failure (a page built in memory is
    // never sent; nothing can be taken back from a stream).
    void abandon_page();
    // Ends the job: a held odd page goes out behind its blank page.
    Status finish();

    // The settings of the odd page finish() would complete with a blank
    // page, or null.
    const PageSettings *page_to_complete() const;
    // The page in progress' geometry (valid between start_page and end_page).
    const PageGeometry &geometry() const;
    // Pages made so far, a blank completing page included.
    int pages() const { return pages_; }

private:
    struct Held;
    Status start_document(const PageSettings &settings, OutputSink &sink);
    Status encode_blank_page(const PageSettings &settings, Document &doc);
    Status send_held();
    Status watch(Status s);

    JobRule rule_;
    OutputSink &printer_;
    Clock clock_;
    std::function<bool()> stopped_;
    int pages_ = 0;
    bool previous_duplex_ = false;  // Streaming: the last page's duplex flag
    bool page_started_ = false;     // the page's document start is written
    bool printer_failed_ = false;   // a write to the printer failed
    PageSettings page_settings_;
    std::unique_ptr<Document> page_doc_;  // DuplexPairs: the page being built
    std::unique_ptr<DocumentSink> page_sink_;
    std::unique_ptr<BandEncoders> band_encoders_;  // before the page, which gives its bands back
    std::unique_ptr<PageEncoder> encoder_;
    std::unique_ptr<Held> held_;  // DuplexPairs: the odd page waiting
};

}  // namespace veld

#endif
