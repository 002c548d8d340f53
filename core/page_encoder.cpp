// The page encoder: page records, then bands of 256 rows, each one JBIG1
// image with its record, data and pad bytes.
#include "page_encoder.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

extern "C" {
#include <jbig.h>
}

#include "oak.h"
#include "records.h"

namespace veld {

namespace {

const size_t BihSize = 20;

// Row bit order reversed: MirroredByte[b] is b read right to left.
struct MirrorTable {
    unsigned char byte[256];
    constexpr MirrorTable() : byte()
    {
        for (int b = 0; b < 256; b++) {
            int r = 0;
            for (int bit = 0; bit < 8; bit++)
                if (b & (1 << bit))
                    r |= 0x80 >> bit;
            byte[b] = (unsigned char)r;
        }
    }
};
constexpr MirrorTable MirroredByte;

// Reverses a row of pixels in place: bytes swapped end for end, bits
// reversed within each byte.
void mirror_row(unsigned char *row, size_t bytes)
{
    unsigned char *left = row, *right = row + bytes - 1;
    while (left < right) {
        unsigned char l = *left;
        *left++ = MirroredByte.byte[*right];
        *right-- = MirroredByte.byte[l];
    }
    if (left == right)
        *left = MirroredByte.byte[*left];
}

// A big-endian 32-bit field of the JBIG header, turned little-endian.
void swap_bytes_32(uint32_t &field)
{
    unsigned char *b = reinterpret_cast<unsigned char *>(&field);
    unsigned char t = b[0];
    b[0] = b[3];
    b[3] = t;
    t = b[1];
    b[1] = b[2];
    b[2] = t;
}

// What libjbig's output callback collects for one band: the 20-byte header
// in a call of its own, then the compressed data.  Failures are recorded
// here, never thrown through libjbig.
struct BandOutput {
    unsigned char bih[BihSize];
    std::vector<uint8_t> *data;
    int calls = 0;
    bool out_of_memory = false;
    bool bad_header = false;
};

void collect_band_output(unsigned char *start, size_t len, void *arg)
{
    BandOutput *out = static_cast<BandOutput *>(arg);
    if (out->calls++ == 0) {
        if (len == BihSize)
            memcpy(out->bih, start, BihSize);
        else
            out->bad_header = true;
        return;
    }
    if (out->out_of_memory || out->bad_header)
        return;
    try {
        out->data->insert(out->data->end(), start, start + len);
    } catch (const std::bad_alloc &) {
        out->out_of_memory = true;
    }
}

// One band's encoder state, from jbg_enc_init to jbg_enc_free.
struct JbigBand {
    jbg_enc_state state;
    JbigBand(int width, int lines, unsigned char **planes, BandOutput *out)
    {
        jbg_enc_init(&state, (unsigned long)width, (unsigned long)lines, 1, planes, collect_band_output, out);
        // One stripe per band, one resolution layer, no comment.
        jbg_enc_options(&state, JBG_ILEAVE | JBG_SMID, JBG_DELAY_AT | JBG_LRLTWO | JBG_TPDON | JBG_TPBON,
                        (unsigned long)lines, 16, 0);
    }
    ~JbigBand() { jbg_enc_free(&state); }
    JbigBand(const JbigBand &) = delete;
    JbigBand &operator=(const JbigBand &) = delete;
};

// True when `bytes` can be allocated now.  libjbig aborts the process when
// an allocation fails, so its needs are made sure of before it runs.
bool memory_available(size_t bytes)
{
    void *block = malloc(bytes);
    // Keeps the compiler from proving the block unused and dropping the pair.
    asm volatile("" : : "r"(block) : "memory");
    if (!block)
        return false;
    free(block);
    return true;
}

}  // namespace

// libjbig holds a quarter-size copy for resolution reduction, its stripe
// buffers and the compressed data before it hands it over.  Arithmetic
// coding of the worst rows takes a little more than the raw band.
size_t band_encoding_memory(int width, int rows)
{
    size_t raw = ((size_t)width + 7) / 8 * (size_t)rows;
    return 2 * raw + 128 * 1024;
}

// Room for one band's compressed data, kept for the whole page.
static size_t coded_band_capacity(int width, int rows)
{
    size_t raw = ((size_t)width + 7) / 8 * (size_t)rows;
    return raw + raw / 8 + 4096;
}

// One band: its rows, then its compressed data and JBIG header.
struct PageEncoder::Band {
    std::vector<uint8_t> rows;   // kept rows, kept_bytes_per_row each
    std::vector<uint8_t> coded;  // the compressed data
    unsigned char bih[BihSize];
    int lines = 0;  // rows in it
    int y = 0;      // its first row in the image
    Status status;  // how its encoding went

    // Mirrors the rows when asked and compresses them; says how in status.
    // Touches nothing but the band: runs on any thread.
    void encode(int width, size_t row_bytes, bool mirror)
    {
        if (mirror)
            for (int r = 0; r < lines; r++)
                mirror_row(rows.data() + (size_t)r * row_bytes, row_bytes);
        // A document built in memory grows between bands, and the page's own
        // buffers were taken after the first look: make sure again that
        // libjbig will find what it needs.
        if (!memory_available(band_encoding_memory(width, lines))) {
            status = Status::no_memory();
            return;
        }
        coded.clear();
        BandOutput out;
        out.data = &coded;
        {
            unsigned char *planes[1] = {rows.data()};
            JbigBand band(width, lines, planes, &out);
            jbg_enc_out(&band.state);
        }
        if (out.out_of_memory)
            status = Status::no_memory();
        else if (out.bad_header || out.calls == 0)
            status = Status::encoder_fault("the JBIG encoder did not deliver the band's header first");
        else
            status = Status();
        memcpy(bih, out.bih, BihSize);
    }
};

// A thread that runs one task at a time for the page's own thread: the
// first band of each pair.
class PageEncoder::BandWorker {
public:
    // Throws std::system_error when no thread can be had.
    BandWorker() : thread_([this] { run(); }) {}
    ~BandWorker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();  // after the task in hand
    }
    BandWorker(const BandWorker &) = delete;
    BandWorker &operator=(const BandWorker &) = delete;

    void start(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = std::move(task);
            busy_ = true;
        }
        wake_.notify_one();
    }

    // Until the task given last has run.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return task_ || quit_; });
            if (!task_)
                return;
            std::function<void()> task = std::move(task_);
            task_ = nullptr;
            lock.unlock();
            task();
            lock.lock();
            busy_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<void()> task_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

PageEncoder::PageEncoder(const PageSettings &settings, OutputSink &sink, int parallel_bands)
    : settings_(settings), geometry_(page_geometry(settings)), sink_(sink), parallel_bands_(parallel_bands)
{
}

PageEncoder::~PageEncoder() = default;

Status PageEncoder::reserve()
{
    if (const char *problem = page_settings_problem(settings_))
        return Status::encoder_fault(problem);
    int band_height = std::max(0, std::min(geometry_.kept_height, BandRows));
    size_t row_bytes = (size_t)geometry_.kept_bytes_per_row;
    size_t raster_row = (size_t)std::max(settings_.bytes_per_line, 1);
    // A page of one band has nothing to pair.
    size_t count = parallel_bands_ >= 2 && geometry_.kept_height > BandRows ? 2 : 1;
    bands_.clear();
    worker_.reset();
    try {
        while (bands_.size() < count) {
            bands_.push_back(std::make_unique<Band>());
            bands_.back()->rows.assign(row_bytes * (size_t)band_height, 0);
            bands_.back()->coded.reserve(coded_band_capacity(geometry_.kept_width, band_height));
        }
        scratch_.assign(raster_row > row_bytes ? raster_row : row_bytes, 0);
    } catch (const std::bad_alloc &) {
        bands_.clear();
        return Status::no_memory();
    }
    if (band_height != 0 && !memory_available(count * band_encoding_memory(geometry_.kept_width, band_height))) {
        bands_.clear();
        return Status::no_memory();
    }
    if (count == 2) {
        try {
            worker_.reset(new BandWorker);
        } catch (const std::system_error &) {
            bands_.resize(1);  // one band at a time, on this thread
        } catch (const std::bad_alloc &) {
            bands_.resize(1);
        }
    }
    filling_ = 0;
    return Status();
}

Status PageEncoder::write_page_start()
{
    Status s = write_record(sink_, OAK_TYPE_START_PAGE, nullptr, 0);

    uint32_t source = (uint32_t)settings_.paper_source;
    if (s.ok())
        s = write_record(sink_, OAK_TYPE_SOURCE, &source, sizeof source);

    OAK_MEDIA media;
    memset(&media, 0, sizeof media);
    media.media = (uint8_t)settings_.media_type;
    media.density = (uint8_t)settings_.density;
    memset(media.string, ' ', sizeof media.string);
    media.string[0] = '\0';
    if (s.ok())
        s = write_record(sink_, OAK_TYPE_MEDIA, &media, sizeof media);

    // The printer reads the duplex field as "sides - 2": 0 for two-sided,
    // all ones for one-sided.
    OAK_COPIES copies;
    copies.copies = (uint32_t)settings_.copies;
    copies.duplex = (uint32_t)(settings_.duplex ? 1 : 0) - 1u;
    if (s.ok())
        s = write_record(sink_, OAK_TYPE_COPIES, &copies, sizeof copies);

    OAK_PAPER paper;
    paper.paper = (uint32_t)settings_.paper_code;
    paper.w1200 = (uint32_t)(geometry_.paper_width * 1200 / settings_.resolution_x);
    paper.h1200 = (uint32_t)(geometry_.paper_height * 1200 / settings_.resolution_y);
    paper.unk = 0;
    if (s.ok())
        s = write_record(sink_, OAK_TYPE_PAPER, &paper, sizeof paper);

    OAK_IMAGE_MONO mono;
    mono.plane.left_offset = (uint32_t)geometry_.left_offset;
    mono.plane.top_offset = (uint32_t)geometry_.top_offset;
    mono.plane.w = (uint32_t)geometry_.kept_width;
    mono.plane.h = (uint32_t)geometry_.kept_height;
    mono.plane.resx = (uint32_t)settings_.resolution_x;
    mono.plane.resy = (uint32_t)settings_.resolution_y;
    mono.plane.nbits = 1;
    for (int i = 0; i < 16; i++)
        mono.plane.unk[i] = (uint8_t)i;
    if (s.ok())
        s = write_record(sink_, OAK_TYPE_IMAGE_MONO, &mono, sizeof mono);

    if (s.ok())
        s = write_record(sink_, OAK_TYPE_START_IMAGE, nullptr, 0);
    return s;
}

// Rows that are kept whole are read straight into the band; a row that is
// cut, or past the printable length, goes to the scratch row first.
bool PageEncoder::row_goes_to_band() const
{
    return rows_received_ < geometry_.kept_height && settings_.bytes_per_line <= geometry_.kept_bytes_per_row;
}

uint8_t *PageEncoder::band_row()
{
    return filling().rows.data() + (size_t)filling().lines * (size_t)geometry_.kept_bytes_per_row;
}

uint8_t *PageEncoder::next_row()
{
    if (!row_goes_to_band())
        return scratch_.data();
    uint8_t *row = band_row();
    // The bits beyond the raster's width stay white.
    memset(row + settings_.bytes_per_line, 0, (size_t)(geometry_.kept_bytes_per_row - settings_.bytes_per_line));
    return row;
}

Status PageEncoder::commit_row()
{
    if (rows_received_ >= geometry_.kept_height) {
        rows_received_++;
        return Status();
    }
    if (!row_goes_to_band()) {
        size_t take = (size_t)geometry_.kept_bytes_per_row;
        size_t have = (size_t)settings_.bytes_per_line;
        memcpy(band_row(), scratch_.data(), take < have ? take : have);
        if (have < take)
            memset(band_row() + have, 0, take - have);
    }
    rows_received_++;
    return row_added();
}

Status PageEncoder::row_added()
{
    Band &band = filling();
    band.lines++;
    if (band.lines == BandRows || band_y_ + band.lines == geometry_.kept_height)
        return band_done();
    return Status();
}

Status PageEncoder::add_row(const uint8_t *row, size_t length)
{
    uint8_t *to = next_row();
    size_t have = (size_t)settings_.bytes_per_line;
    memcpy(to, row, length < have ? length : have);
    if (length < have)
        memset(to + length, 0, have - length);
    return commit_row();
}

Status PageEncoder::finish()
{
    Status s;
    // Rows that never came are white.
    while (s.ok() && band_y_ + filling().lines < geometry_.kept_height) {
        memset(band_row(), 0, (size_t)geometry_.kept_bytes_per_row);
        s = row_added();
    }
    return s.ok() ? write_page_end() : s;
}

Status PageEncoder::write_page_end()
{
    Status s = send_pending();
    if (s.ok())
        s = write_record(sink_, OAK_TYPE_END_IMAGE, nullptr, 0);
    uint16_t end_page = 0;
    if (s.ok())
        s = write_record(sink_, OAK_TYPE_END_PAGE, &end_page, sizeof end_page);
    return s;
}

// One band at a time: it goes out as soon as its last row is in.  In pairs:
// the first band of a pair goes to the worker and the next takes the rows;
// once that one is full too it is encoded here meanwhile, and both go out,
// in order.
Status PageEncoder::band_done()
{
    Band &band = filling();
    band.y = band_y_;
    band_y_ += band.lines;
    int width = geometry_.kept_width;
    size_t row_bytes = (size_t)geometry_.kept_bytes_per_row;
    bool mirror = settings_.mirror;
    if (bands_.size() == 2 && filling_ == 0) {
        pending_ = true;
        filling_ = 1;
        worker_->start([&band, width, row_bytes, mirror] { band.encode(width, row_bytes, mirror); });
        return Status();
    }
    band.encode(width, row_bytes, mirror);
    Status s = send_pending();
    if (s.ok())
        s = band.status.ok() ? write_band(band) : band.status;
    band.lines = 0;
    filling_ = 0;
    return s;
}

// The first band of a pair, once the worker is done with it.
Status PageEncoder::send_pending()
{
    if (!pending_)
        return Status();
    worker_->wait();
    pending_ = false;
    Band &band = *bands_[0];
    Status s = band.status.ok() ? write_band(band) : band.status;
    band.lines = 0;
    return s;
}

Status PageEncoder::write_band(const Band &band)
{
    OAK_IMAGE_DATA record;
    memcpy(&record.bih, band.bih, BihSize);
    record.datalen = (uint32_t)band.coded.size();
    record.padlen = (uint32_t)((band.coded.size() + 15) & ~(size_t)15);
    record.unk1C = 0;
    record.y = (uint32_t)band.y;
    record.plane = 3;
    record.subplane = 0;
    swap_bytes_32(record.bih.xd);
    swap_bytes_32(record.bih.yd);
    swap_bytes_32(record.bih.l0);

    // The data goes out in pieces of 64 KiB, as the stream has always had it.
    const size_t Piece = 64 * 1024;
    const std::vector<uint8_t> &coded = band.coded;
    Status s = write_record(sink_, OAK_TYPE_IMAGE_DATA, &record, sizeof record);
    for (size_t at = 0; s.ok() && at < coded.size(); at += Piece)
        s = sink_.write(coded.data() + at, coded.size() - at < Piece ? coded.size() - at : Piece, BandDataStep);
    size_t pad = record.padlen - record.datalen;
    if (s.ok() && pad)
        s = sink_.write(PadPattern, pad, BandPadStep);
    return s;
}

}  // namespace veld
