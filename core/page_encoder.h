// The page encoder: the page records, then the page image fed one raster row
// at a time, cut to the printable area, mirrored when asked, and sent in
// bands of 256 rows, each compressed as one JBIG1 image as soon as its last
// row arrives.  On its own it holds one band, never the whole page, and
// compresses it on the caller's thread.  Given the job's band encoders, it
// hands each full band to their threads and reads on into another band,
// up to a bounded number of bands read ahead, and sends the bands in order
// as they are done.
#ifndef VELDPRINT_PAGE_ENCODER_H
#define VELDPRINT_PAGE_ENCODER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "page_settings.h"
#include "sink.h"

namespace veld {

const int BandRows = 256;

// The memory one band needs while it is encoded, beyond the band itself:
// libjbig's working buffers and the band's compressed data, at most.
size_t band_encoding_memory(int width, int rows);

// The raster rows that jobs printing at once may read ahead of their
// encoders, in bytes.  Each job keeps the few bands its threads need; a
// page takes more only while some of this is left, so that many jobs at
// once, which keep the cores busy anyway, stay within it.  Thread-safe; it
// must outlive the jobs that use it.
class ReadAheadBudget {
public:
    // `bytes` of rows, read ahead only while at most `jobs` jobs use the
    // budget at once: more than that keep the cores busy without it.
    explicit ReadAheadBudget(size_t bytes, int jobs = 2) : left_(bytes), most_jobs_(jobs) {}
    // A job's encoders use the budget from join() to leave().
    void join();
    void leave();
    // Rows of `bytes` for a band read ahead, in `rows`: a buffer given back
    // earlier, or a new one while the budget allows.  The buffers are kept
    // and handed on rather than freed, so that the jobs' read-ahead stays
    // within the budget in the server's memory too.  False when there are
    // none.
    bool take(size_t bytes, std::vector<uint8_t> &rows);
    // Takes back rows taken, for the next band.
    void give(std::vector<uint8_t> &rows);
    // Bytes of rows taken and not given back.
    size_t lent();

private:
    std::mutex mutex_;
    size_t left_;  // bytes not allocated yet
    size_t lent_ = 0;
    int most_jobs_;
    int jobs_ = 0;                            // jobs using the budget now
    std::vector<std::vector<uint8_t>> kept_;  // buffers given back
};

// A band's rows, then its compressed data (defined with the encoder).
struct BandBuffer;

// The threads of one job that compress its pages' bands, and the band
// buffers kept from one page for the next.  A page of the job hands each
// full band to them and reads on; the threads take bands in the order
// given.  Used by one page at a time, from the job's own thread.
class BandEncoders {
public:
    // What a page's bands may take by default, rows and room for their
    // compressed data: the rows of about one A4 page at 600 dpi.
    static const size_t DefaultReadAhead = 8 * 1024 * 1024;

    // Starts `threads` threads (fewer where no more can be had: see
    // threads()).  A page's bands take at most `read_ahead` bytes, rows and
    // room for their compressed data; the rows of the bands beyond the ones
    // the threads need come out of `shared` when it is given.
    explicit BandEncoders(int threads, size_t read_ahead = DefaultReadAhead, ReadAheadBudget *shared = nullptr);
    ~BandEncoders();
    BandEncoders(const BandEncoders &) = delete;
    BandEncoders &operator=(const BandEncoders &) = delete;

    int threads() const { return static_cast<int>(threads_.size()); }

private:
    friend class PageEncoder;
    void run();
    void submit(BandBuffer &band);
    bool done(const BandBuffer &band);
    void wait(BandBuffer &band);
    bool wait_for(BandBuffer &band, std::chrono::milliseconds limit);
    void withdraw(BandBuffer &band);
    bool withdraw_waiting(BandBuffer &band);
    std::unique_ptr<BandBuffer> take_spare();
    void keep_spare(std::unique_ptr<BandBuffer> band);

    size_t read_ahead_;
    ReadAheadBudget *shared_;
    std::vector<std::unique_ptr<BandBuffer>> spare_;  // the job thread's alone
    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::deque<BandBuffer *> queue_;  // bands given and not yet taken
    bool quit_ = false;
    std::vector<std::thread> threads_;  // last: they start once the rest is ready
};

class PageEncoder {
public:
    // With `encoders`, bands are compressed on the job's threads while the
    // page reads on; without, one at a time on the caller's thread.  The
    // bytes written are the same either way.
    PageEncoder(const PageSettings &settings, OutputSink &sink, BandEncoders *encoders = nullptr);
    ~PageEncoder();
    PageEncoder(const PageEncoder &) = delete;
    PageEncoder &operator=(const PageEncoder &) = delete;

    // Takes the memory the page needs and makes sure libjbig will find
    // its own; nothing is written.  Call first; NoMemory leaves the sink
    // untouched.
    Status reserve();
    // The page records, from START_PAGE to START_IMAGE.
    Status write_page_start();
    // Where the next raster row goes: at least bytes_per_line bytes.
    uint8_t *next_row();
    // Takes the row written at next_row(); sends a band when it is full
    // (or, with encoders, the bands that are done).  After a failure the
    // page takes no more rows and every call returns that failure.
    Status commit_row();
    // Copies a row of `length` bytes (cut or padded with white) and commits it.
    Status add_row(const uint8_t *row, size_t length);
    // White rows for every row that never came, the last band, END_IMAGE
    // and END_PAGE.
    Status finish();
    // END_IMAGE and END_PAGE alone, after the bands still being encoded
    // unless a failure came first: closes a page cut short.
    Status write_page_end();
    // Drops the rows no thread has begun to encode: the bands waiting for
    // one and the band taking rows.  finish() then ends the page white from
    // the first of them, at once: a canceled page need not wait for the
    // rows read ahead.  Once a page.
    void drop_waiting_rows();
    // Asked as finish() begins and while it waits for the encoders: true
    // drops the rows waiting (a canceled job), so that the page ends
    // without them.
    void set_stop_check(std::function<bool()> stopped) { stopped_ = std::move(stopped); }

    const PageGeometry &geometry() const { return geometry_; }
    int rows_received() const { return rows_received_; }

private:
    bool row_goes_to_band() const;
    uint8_t *band_row();
    Status row_added();
    Status band_done();
    Status next_band();
    Status send_done_bands(bool wait);
    void wait_for_bands();
    Status write_band(const BandBuffer &band);
    bool add_band(bool read_ahead);
    void drop_bands();
    void release_bands();
    Status failed(Status s);

    PageSettings settings_;
    PageGeometry geometry_;
    OutputSink &sink_;
    BandEncoders *encoders_;                          // null: bands encoded here
    std::vector<std::unique_ptr<BandBuffer>> bands_;  // every band the page holds
    std::vector<bool> counted_;                       // bands_[i]'s rows came out of the shared budget
    std::vector<BandBuffer *> free_;                  // bands ready for rows
    std::deque<BandBuffer *> in_flight_;              // handed to the encoders, in page order
    BandBuffer *filling_ = nullptr;                   // the band taking rows
    size_t band_bytes_ = 0;                           // the rows of a full band
    size_t band_memory_ = 0;                          // and room for its compressed data
    size_t most_bands_ = 1;                           // bands the page may hold at once
    size_t own_bytes_left_ = 0;                       // read-ahead left when no budget is shared
    std::vector<uint8_t> scratch_;                    // a raster row that is cut or dropped
    int band_y_ = 0;                                  // first row of the filling band in the image
    int rows_received_ = 0;
    Status failure_;                 // the first failure; the page stops there
    bool dropped_ = false;           // the waiting rows were dropped
    std::function<bool()> stopped_;  // the job is canceled
};

}  // namespace veld

#endif
