// The page encoder: the page records, then the page image fed one raster row
// at a time, cut to the printable area, mirrored when asked, and sent in
// bands of 256 rows, each compressed as one JBIG1 image as soon as its last
// row arrives.  It holds one band, never the whole page; or, asked to encode
// two bands at once, two bands, the first of a pair compressed on a thread of
// its own while the second is, both sent in order once both are done.
#ifndef VELDPRINT_PAGE_ENCODER_H
#define VELDPRINT_PAGE_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "page_settings.h"
#include "sink.h"

namespace veld {

const int BandRows = 256;

// The memory one band needs while it is encoded, beyond the band itself:
// libjbig's working buffers and the band's compressed data, at most.
size_t band_encoding_memory(int width, int rows);

class PageEncoder {
public:
    // `parallel_bands` 2 encodes bands in pairs (where no thread can be had,
    // one at a time after all); 1 one at a time, on the caller's thread.
    PageEncoder(const PageSettings &settings, OutputSink &sink, int parallel_bands = 1);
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
    // Takes the row written at next_row(); sends a band when it is full.
    Status commit_row();
    // Copies a row of `length` bytes (cut or padded with white) and commits it.
    Status add_row(const uint8_t *row, size_t length);
    // White rows for every row that never came, the last band, END_IMAGE
    // and END_PAGE.
    Status finish();
    // END_IMAGE and END_PAGE alone (after a band still being encoded):
    // closes a page cut short by a failure.
    Status write_page_end();

    const PageGeometry &geometry() const { return geometry_; }
    int rows_received() const { return rows_received_; }

private:
    struct Band;
    class BandWorker;
    bool row_goes_to_band() const;
    Band &filling() { return *bands_[filling_]; }
    uint8_t *band_row();
    Status row_added();
    Status band_done();
    Status send_pending();
    Status write_band(const Band &band);

    PageSettings settings_;
    PageGeometry geometry_;
    OutputSink &sink_;
    int parallel_bands_;
    std::vector<std::unique_ptr<Band>> bands_;  // one, or a pair while encoding in pairs
    size_t filling_ = 0;                        // the band taking rows
    bool pending_ = false;                      // bands_[0] is being encoded on the worker
    std::vector<uint8_t> scratch_;              // a raster row that is cut or dropped
    int band_y_ = 0;                            // first row of the filling band in the image
    int rows_received_ = 0;
    std::unique_ptr<BandWorker> worker_;  // last: it ends before the bands it encodes go
};

}  // namespace veld

#endif
