// The page encoder: page records, then bands of 256 rows, each one JBIG1
// image with its record, data and pad bytes.
#include "page_encoder.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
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

// One band: its rows, then its compressed data and JBIG header, and how to
// compress it.
struct BandBuffer {
    enum class State { Idle, Queued, Encoding, Done };

    std::vector<uint8_t> rows;   // kept rows, row_bytes each
    std::vector<uint8_t> coded;  // the compressed data
    unsigned char bih[BihSize];
    int lines = 0;         // rows in it
    int y = 0;             // its first row in the image
    int width = 0;         // pixels a row
    size_t row_bytes = 0;  // bytes a row
    bool mirror = false;
    Status status;              // how its encoding went
    State state = State::Idle;  // where it is with the encoders (under their mutex)

    // Mirrors the rows when asked and compresses them; says how in status.
    // Touches nothing but the band: runs on any thread.
    void encode()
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

void ReadAheadBudget::join()
{
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_++;
}

void ReadAheadBudget::leave()
{
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_--;
}

bool ReadAheadBudget::take(size_t bytes, std::vector<uint8_t> &rows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (jobs_ > most_jobs_)
        return false;
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->capacity() >= bytes) {
            rows.swap(*it);
            kept_.erase(it);
            rows.resize(bytes);
            lent_ += rows.capacity();
            return true;
        }
    // Buffers too small for this page make room for one that fits.
    while (left_ < bytes && !kept_.empty()) {
        left_ += kept_.back().capacity();
        kept_.pop_back();
    }
    if (left_ < bytes)
        return false;
    try {
        std::vector<uint8_t> fresh(bytes);
        rows.swap(fresh);
    } catch (const std::bad_alloc &) {
        return false;
    }
    left_ -= rows.capacity();
    lent_ += rows.capacity();
    return true;
}

void ReadAheadBudget::give(std::vector<uint8_t> &rows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lent_ -= rows.capacity();
    try {
        kept_.emplace_back();
        kept_.back().swap(rows);
    } catch (const std::bad_alloc &) {
        left_ += rows.capacity();
        std::vector<uint8_t>().swap(rows);
    }
}

size_t ReadAheadBudget::lent()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lent_;
}

BandEncoders::BandEncoders(int threads, size_t read_ahead, ReadAheadBudget *shared)
    : read_ahead_(read_ahead), shared_(shared)
{
    if (shared_)
        shared_->join();
    for (int i = 0; i < threads; i++) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error &) {
            break;  // the threads there are do the work
        } catch (const std::bad_alloc &) {
            break;
        }
    }
}

// The pages have withdrawn their bands by now: the threads are idle or
// finishing a band nobody waits for.
BandEncoders::~BandEncoders()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    work_.notify_all();
    for (std::thread &t : threads_)
        t.join();
    if (shared_)
        shared_->leave();
}

// A thread: takes the oldest band given, compresses it, marks it done.
void BandEncoders::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return !queue_.empty() || quit_; });
        if (quit_)
            return;
        BandBuffer &band = *queue_.front();
        queue_.pop_front();
        band.state = BandBuffer::State::Encoding;
        lock.unlock();
        band.encode();
        lock.lock();
        band.state = BandBuffer::State::Done;
        finished_.notify_all();
    }
}

void BandEncoders::submit(BandBuffer &band)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        band.state = BandBuffer::State::Queued;
        queue_.push_back(&band);
    }
    work_.notify_one();
}

bool BandEncoders::done(const BandBuffer &band)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return band.state == BandBuffer::State::Done;
}

void BandEncoders::wait(BandBuffer &band)
{
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&band] { return band.state == BandBuffer::State::Done; });
}

bool BandEncoders::wait_for(BandBuffer &band, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return finished_.wait_for(lock, limit, [&band] { return band.state == BandBuffer::State::Done; });
}

// Takes a band back unencoded, or once its thread is done with it: a page
// that stops drops what it read ahead at once.
void BandEncoders::withdraw(BandBuffer &band)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (band.state == BandBuffer::State::Queued)
        queue_.erase(std::find(queue_.begin(), queue_.end(), &band));
    else
        finished_.wait(lock, [&band] { return band.state != BandBuffer::State::Encoding; });
    band.state = BandBuffer::State::Idle;
}

// Takes a band back if no thread has begun it.
bool BandEncoders::withdraw_waiting(BandBuffer &band)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (band.state != BandBuffer::State::Queued)
        return false;
    queue_.erase(std::find(queue_.begin(), queue_.end(), &band));
    band.state = BandBuffer::State::Idle;
    return true;
}

std::unique_ptr<BandBuffer> BandEncoders::take_spare()
{
    if (spare_.empty())
        return nullptr;
    std::unique_ptr<BandBuffer> band = std::move(spare_.back());
    spare_.pop_back();
    return band;
}

void BandEncoders::keep_spare(std::unique_ptr<BandBuffer> band)
{
    try {
        spare_.push_back(std::move(band));
    } catch (const std::bad_alloc &) {
        // dropped with `band`
    }
}

PageEncoder::PageEncoder(const PageSettings &settings, OutputSink &sink, BandEncoders *encoders)
    : settings_(settings), geometry_(page_geometry(settings)), sink_(sink),
      encoders_(encoders && encoders->threads() > 0 ? encoders : nullptr)
{
}

PageEncoder::~PageEncoder()
{
    release_bands();
}

// Takes back the bands still with the encoders, then lets go of every band:
// the ones the encoders' threads need stay with the job for its next page,
// read-ahead goes back to the budget.
void PageEncoder::release_bands()
{
    drop_bands();
    for (size_t i = 0; i < bands_.size(); i++) {
        if (counted_[i])
            encoders_->shared_->give(bands_[i]->rows);
        else if (encoders_)
            encoders_->keep_spare(std::move(bands_[i]));
    }
    bands_.clear();
    counted_.clear();
    free_.clear();
    filling_ = nullptr;
}

// Adds a band for rows, a spare one of the job's when there is one.  A band
// read ahead takes no room for compressed data before it has some, and its
// rows come out of the shared budget when there is one.  False when no
// memory is to be had.
bool PageEncoder::add_band(bool read_ahead)
{
    bool counted = read_ahead && encoders_->shared_;
    std::unique_ptr<BandBuffer> band = !counted && encoders_ ? encoders_->take_spare() : nullptr;
    bool took = false;
    try {
        if (!band)
            band.reset(new BandBuffer);
        if (counted) {
            took = encoders_->shared_->take(band_bytes_, band->rows);
            if (!took)
                return false;
        } else {
            band->rows.resize(band_bytes_);
            band->rows.shrink_to_fit();
        }
        if (!read_ahead)
            band->coded.reserve(band_memory_ - band_bytes_);
        band->lines = 0;
        bands_.reserve(bands_.size() + 1);
        counted_.reserve(counted_.size() + 1);
        free_.reserve(bands_.size() + 1);
    } catch (const std::bad_alloc &) {
        if (took)
            encoders_->shared_->give(band->rows);
        return false;
    }
    // cppcheck-suppress danglingLifetime ; bands_ owns the band from the next line on
    free_.push_back(band.get());
    bands_.push_back(std::move(band));
    counted_.push_back(counted);
    return true;
}

Status PageEncoder::reserve()
{
    if (const char *problem = page_settings_problem(settings_))
        return Status::encoder_fault(problem);
    int band_height = std::max(0, std::min(geometry_.kept_height, BandRows));
    size_t row_bytes = (size_t)geometry_.kept_bytes_per_row;
    size_t raster_row = (size_t)std::max(settings_.bytes_per_line, 1);
    release_bands();
    band_bytes_ = row_bytes * (size_t)band_height;
    band_memory_ = band_bytes_ + (band_height ? coded_band_capacity(geometry_.kept_width, band_height) : 0);
    // A band for each thread (or one, encoded here), then read-ahead.
    size_t threads = encoders_ ? (size_t)encoders_->threads() : 0;
    size_t needed = std::max<size_t>(threads, 1);
    most_bands_ = needed;
    if (encoders_ && band_memory_ > 0)
        most_bands_ = std::max(needed, encoders_->read_ahead_ / band_memory_);
    own_bytes_left_ = band_memory_ * (most_bands_ - needed);
    try {
        scratch_.assign(raster_row > row_bytes ? raster_row : row_bytes, 0);
    } catch (const std::bad_alloc &) {
        return Status::no_memory();
    }
    while (bands_.size() < needed)
        if (!add_band(false)) {
            release_bands();
            return Status::no_memory();
        }
    size_t encoding_at_once = std::max<size_t>(threads, 1);
    if (band_height != 0 &&
        !memory_available(encoding_at_once * band_encoding_memory(geometry_.kept_width, band_height))) {
        release_bands();
        return Status::no_memory();
    }
    filling_ = free_.back();
    free_.pop_back();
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
    return rows_received_ < geometry_.kept_height && settings_.bytes_per_line <= geometry_.kept_bytes_per_row &&
           filling_;
}

uint8_t *PageEncoder::band_row()
{
    return filling_->rows.data() + (size_t)filling_->lines * (size_t)geometry_.kept_bytes_per_row;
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
    if (!failure_.ok())
        return failure_;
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
    filling_->lines++;
    if (filling_->lines == BandRows || band_y_ + filling_->lines == geometry_.kept_height)
        return band_done();
    return Status();
}

Status PageEncoder::add_row(const uint8_t *row, size_t length)
{
    if (!failure_.ok())
        return failure_;
    uint8_t *to = next_row();
    size_t have = (size_t)settings_.bytes_per_line;
    memcpy(to, row, length < have ? length : have);
    if (length < have)
        memset(to + length, 0, have - length);
    return commit_row();
}

Status PageEncoder::finish()
{
    // A page ended after its job was stopped ends white from its rows
    // waiting, without encoding them first.
    if (stopped_ && stopped_())
        drop_waiting_rows();
    Status s = failure_;
    do {
        // Rows that never came, or were dropped, are white.
        while (s.ok() && band_y_ < geometry_.kept_height) {
            memset(band_row(), 0, (size_t)geometry_.kept_bytes_per_row);
            s = row_added();
        }
        if (s.ok() && encoders_)
            wait_for_bands();
    } while (s.ok() && band_y_ < geometry_.kept_height);
    return s.ok() ? write_page_end() : s;
}

// Waits until every band handed over is encoded, asking meanwhile whether
// the job was stopped: then the rows waiting are dropped.
void PageEncoder::wait_for_bands()
{
    const std::chrono::milliseconds StopPoll(50);
    for (size_t i = 0; i < in_flight_.size();) {
        if (encoders_->wait_for(*in_flight_[i], StopPoll))
            i++;
        else if (!dropped_ && stopped_ && stopped_())
            drop_waiting_rows();
    }
}

Status PageEncoder::write_page_end()
{
    Status s = failure_.ok() ? send_done_bands(true) : Status();
    if (s.ok())
        s = write_record(sink_, OAK_TYPE_END_IMAGE, nullptr, 0);
    uint16_t end_page = 0;
    if (s.ok())
        s = write_record(sink_, OAK_TYPE_END_PAGE, &end_page, sizeof end_page);
    return s;
}

// The threads take bands oldest first, so the bands waiting are the last
// ones handed over.
void PageEncoder::drop_waiting_rows()
{
    if (!failure_.ok() || dropped_)
        return;
    dropped_ = true;
    while (!in_flight_.empty() && encoders_->withdraw_waiting(*in_flight_.back())) {
        BandBuffer *band = in_flight_.back();
        in_flight_.pop_back();
        band_y_ = band->y;
        band->lines = 0;
        free_.push_back(band);
    }
    if (filling_) {
        filling_->lines = 0;
    } else if (band_y_ < geometry_.kept_height) {
        filling_ = free_.back();
        free_.pop_back();
    }
    rows_received_ = std::max(rows_received_, geometry_.kept_height);  // the rest of the page is white
}

// Remembers the page's first failure and drops what it read ahead: no band
// after a failed one goes out.
Status PageEncoder::failed(Status s)
{
    if (failure_.ok())
        failure_ = s;
    drop_bands();
    return s;
}

// Takes back every band still with the encoders, unsent.
void PageEncoder::drop_bands()
{
    for (BandBuffer *band : in_flight_) {
        encoders_->withdraw(*band);
        band->lines = 0;
        free_.push_back(band);
    }
    in_flight_.clear();
}

// On its own the page compresses and sends a full band at once.  With
// encoders it hands the band over, sends those of its bands that are done,
// in order, and goes on with another band.
Status PageEncoder::band_done()
{
    BandBuffer &band = *filling_;
    band.y = band_y_;
    band.width = geometry_.kept_width;
    band.row_bytes = (size_t)geometry_.kept_bytes_per_row;
    band.mirror = settings_.mirror;
    band_y_ += band.lines;
    if (!encoders_) {
        band.encode();
        Status s = band.status.ok() ? write_band(band) : band.status;
        band.lines = 0;
        return s.ok() ? s : failed(s);
    }
    filling_ = nullptr;
    try {
        in_flight_.push_back(&band);
    } catch (const std::bad_alloc &) {
        free_.push_back(&band);
        return failed(Status::no_memory());
    }
    encoders_->submit(band);
    Status s = send_done_bands(false);
    if (s.ok() && band_y_ < geometry_.kept_height)
        s = next_band();
    return s;
}

// The band the next rows go to: a free one; else a new one while the page
// may read further ahead; else the oldest band handed over, once it is
// done and sent.
Status PageEncoder::next_band()
{
    if (free_.empty() && bands_.size() < most_bands_) {
        bool counted = encoders_->shared_ != nullptr;
        if ((counted || own_bytes_left_ >= band_memory_) && add_band(true) && !counted)
            own_bytes_left_ -= band_memory_;
    }
    if (free_.empty()) {
        encoders_->wait(*in_flight_.front());
        Status s = send_done_bands(false);
        if (!s.ok())
            return s;
    }
    filling_ = free_.back();
    free_.pop_back();
    return Status();
}

// Sends the bands at the head of the page's order that are done; with
// `wait`, every band handed over, waiting for each.
Status PageEncoder::send_done_bands(bool wait)
{
    while (!in_flight_.empty()) {
        BandBuffer &band = *in_flight_.front();
        if (wait)
            encoders_->wait(band);
        else if (!encoders_->done(band))
            break;
        in_flight_.pop_front();
        Status s = band.status.ok() ? write_band(band) : band.status;
        band.lines = 0;
        free_.push_back(&band);
        if (!s.ok())
            return failed(s);
    }
    return Status();
}

Status PageEncoder::write_band(const BandBuffer &band)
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
