// The job encoder: page count, duplex records, and the page pairs of
// printers that take two-sided pages in pairs.
#include "job_encoder.h"

#include <new>

namespace veld {

// The odd page of a two-sided job, waiting for its even page.
struct JobEncoder::Held {
    Document doc;
    PageSettings settings;
};

JobEncoder::JobEncoder(JobRule rule, OutputSink &printer, Clock clock)
    : rule_(rule), printer_(printer), clock_(std::move(clock))
{
}

JobEncoder::~JobEncoder() = default;

// Where no thread can be had, the pages encode on the caller's thread.
void JobEncoder::set_parallel_bands(int bands, ReadAheadBudget *shared)
{
    abandon_page();
    band_encoders_.reset();
    if (bands < 2)
        return;
    band_encoders_.reset(new (std::nothrow) BandEncoders(bands, BandEncoders::DefaultReadAhead, shared));
    if (band_encoders_ && band_encoders_->threads() == 0)
        band_encoders_.reset();
}

// Memory first, then the document start and the page records: a page that
// cannot get its memory leaves nothing of itself behind.
Status JobEncoder::start_page(const PageSettings &settings)
{
    abandon_page();
    page_settings_ = settings;
    OutputSink *sink = &printer_;
    if (rule_ == JobRule::DuplexPairs) {
        // A one-sided page after a held odd page: the held page goes first,
        // alone, rather than never.
        if (!settings.duplex && held_) {
            Status s = watch(send_held());
            if (!s.ok())
                return s;
        }
        page_doc_.reset(new (std::nothrow) Document);
        page_sink_.reset(page_doc_ ? new (std::nothrow) DocumentSink(*page_doc_) : nullptr);
        if (!page_sink_)
            return Status::no_memory();
        sink = page_sink_.get();
    }
    encoder_.reset(new (std::nothrow) PageEncoder(settings, *sink, band_encoders_.get()));
    if (!encoder_)
        return Status::no_memory();
    encoder_->set_stop_check(stopped_);
    Status s = encoder_->reserve();
    if (!s.ok()) {
        abandon_page();
        return s;
    }
    pages_++;
    page_started_ = true;
    s = start_document(settings, *sink);
    if (s.ok())
        s = encoder_->write_page_start();
    return watch(s);
}

// The duplex record of a streaming document describes the page before it:
// the printer takes it so, and the stream has always been sent so.
Status JobEncoder::start_document(const PageSettings &settings, OutputSink &sink)
{
    DuplexRecord duplex;
    if (rule_ == JobRule::Streaming) {
        duplex.duplex = previous_duplex_;
        previous_duplex_ = settings.duplex;
    } else {
        duplex.duplex = settings.duplex;
        duplex.short_edge_binding = settings.short_edge_binding;
    }
    return write_document_start(sink, clock_(), duplex);
}

// Rows and the end of a page need a page in progress: one whose start
// failed takes nothing more.
static Status no_page_in_progress()
{
    return Status::encoder_fault("no page is in progress");
}

uint8_t *JobEncoder::next_row()
{
    return encoder_ ? encoder_->next_row() : nullptr;
}

Status JobEncoder::commit_row()
{
    return watch(encoder_ ? encoder_->commit_row() : no_page_in_progress());
}

Status JobEncoder::add_row(const uint8_t *row, size_t length)
{
    return watch(encoder_ ? encoder_->add_row(row, length) : no_page_in_progress());
}

// Once the printer has refused a write nothing more is sent to it.
Status JobEncoder::watch(Status s)
{
    if (s.kind == Status::WriteFailed)
        printer_failed_ = true;
    return s;
}

Status JobEncoder::end_page()
{
    if (!encoder_)
        return no_page_in_progress();
    Status s = watch(encoder_->finish());
    if (!s.ok())
        return s;  // the caller abandons the page
    s = watch(write_document_end(rule_ == JobRule::DuplexPairs ? *page_sink_ : printer_));
    page_started_ = false;
    encoder_.reset();
    page_sink_.reset();
    return s;
}

void JobEncoder::drop_waiting_rows()
{
    if (encoder_)
        encoder_->drop_waiting_rows();
}

// One-sided: now.  Odd two-sided: held.  Even two-sided: even page, then the
// held odd page (if the page before was one-sided nothing is held).
Status JobEncoder::deliver_page()
{
    if (rule_ != JobRule::DuplexPairs || !page_doc_)
        return Status();
    std::unique_ptr<Document> doc = std::move(page_doc_);
    bool even = pages_ % 2 == 0;
    if (!page_settings_.duplex)
        return watch(send_document(printer_, *doc));
    if (!even) {
        held_.reset(new (std::nothrow) Held);
        if (!held_)
            return Status::no_memory();
        held_->doc = std::move(*doc);
        held_->settings = page_settings_;
        return Status();
    }
    Status s = send_document(printer_, *doc);
    doc.reset();
    if (s.ok() && held_)
        s = send_held();
    return watch(s);
}

// A streaming page already partly sent is closed as a document, so the
// printer never waits on half of one; a page in memory is dropped.
void JobEncoder::abandon_page()
{
    if (rule_ == JobRule::Streaming && encoder_ && page_started_ && !printer_failed_) {
        Status s = watch(encoder_->write_page_end());
        if (s.ok())
            watch(write_document_end(printer_));
    }
    page_started_ = false;
    encoder_.reset();
    page_sink_.reset();
    page_doc_.reset();
}

Status JobEncoder::send_held()
{
    std::unique_ptr<Held> held = std::move(held_);
    return send_document(printer_, held->doc);
}

const PageSettings *JobEncoder::page_to_complete() const
{
    return held_ ? &held_->settings : nullptr;
}

const PageGeometry &JobEncoder::geometry() const
{
    return encoder_->geometry();
}

// The blank page takes every setting of the odd page it completes.
Status JobEncoder::encode_blank_page(const PageSettings &settings, Document &doc)
{
    DocumentSink sink(doc);
    PageEncoder blank(settings, sink);
    Status s = blank.reserve();
    if (!s.ok())
        return s;
    pages_++;
    s = start_document(settings, sink);
    if (s.ok())
        s = blank.write_page_start();
    if (s.ok())
        s = blank.finish();
    if (s.ok())
        s = write_document_end(sink);
    return s;
}

Status JobEncoder::finish()
{
    abandon_page();
    if (!held_)
        return Status();
    Status s;
    {
        Document blank;
        s = encode_blank_page(held_->settings, blank);
        if (s.ok())
            s = send_document(printer_, blank);
    }
    if (s.ok())
        return watch(send_held());
    held_.reset();
    return watch(s);
}

}  // namespace veld
