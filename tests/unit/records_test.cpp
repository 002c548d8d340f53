// Record framing, document start and end, the time record, and sending a
// document from memory in pieces.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "bytes.h"
#include "jobs.h"
#include "oaktread.h"
#include "records.h"

namespace {

namespace fmt = oakt::format;
using veld::Document;
using veld::DocumentSink;
using veld::FileSink;
using veld::Status;

// The calendar fields are local time; the tests read them in UTC.
const int UtcZone = (setenv("TZ", "UTC", 1), tzset(), 0);

Bytes record_bytes(int type, const void *payload, int payload_length)
{
    Document doc;
    DocumentSink sink(doc);
    EXPECT_TRUE(veld::write_record(sink, type, payload, payload_length).ok());
    return bytes_of(doc);
}

TEST(Records, WorkedExamples)
{
    uint32_t source = 7;
    uint16_t end_page = 0;
    EXPECT_EQ(record_bytes(veld::OAK_TYPE_END_DOC, nullptr, 0),
              Bytes({0x4F, 0x41, 0x4B, 0x54, 0x10, 0, 0, 0, 0x0B, 0, 0, 0, 0x50, 0x41, 0x44, 0x5F}));
    EXPECT_EQ(record_bytes(veld::OAK_TYPE_SOURCE, &source, 4),
              Bytes({0x4F, 0x41, 0x4B, 0x54, 0x10, 0, 0, 0, 0x28, 0, 0, 0, 0x07, 0, 0, 0}));
    EXPECT_EQ(record_bytes(veld::OAK_TYPE_END_PAGE, &end_page, 2),
              Bytes({0x4F, 0x41, 0x4B, 0x54, 0x10, 0, 0, 0, 0x18, 0, 0, 0, 0, 0, 0x50, 0x41}));
}

// Every payload size the system writes, its record length and its pad
// bytes, the same into memory and into a stream.
TEST(Records, LengthAndPadForEveryPayloadSize)
{
    struct Case {
        int type, paylen, len;
        const char *pad;
    } const cases[] = {
        {veld::OAK_TYPE_FILENAME, 64, 80, "PAD_"},
        {veld::OAK_TYPE_END_DOC, 0, 16, "PAD_"},
        {veld::OAK_TYPE_TIME, 48, 64, "PAD_"},
        {veld::OAK_TYPE_OTHER, 66, 80, "PA"},
        {veld::OAK_TYPE_DUPLEX, 8, 32, "PAD_PAD_PAD_"},
        {veld::OAK_TYPE_END_PAGE, 2, 16, "PA"},
        {veld::OAK_TYPE_SOURCE, 4, 16, ""},
        {veld::OAK_TYPE_MEDIA, 68, 80, ""},
        {veld::OAK_TYPE_COPIES, 8, 32, "PAD_PAD_PAD_"},
        {veld::OAK_TYPE_PAPER, 16, 32, "PAD_"},
        {veld::OAK_TYPE_IMAGE_MONO, 44, 64, "PAD_PAD_"},
        {veld::OAK_TYPE_IMAGE_DATA, 44, 64, "PAD_PAD_"},
        {veld::OAK_TYPE_START_PAGE, 0, 16, "PAD_"},
        {veld::OAK_TYPE_START_IMAGE, 0, 16, "PAD_"},
        {veld::OAK_TYPE_END_IMAGE, 0, 16, "PAD_"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Bytes payload((size_t)c.paylen);
        for (int i = 0; i < c.paylen; i++)
            payload[(size_t)i] = uint8_t(i * 7 + 1);
        Bytes expected = cat({text("OAKT"), le32((uint32_t)c.len), le32((uint32_t)c.type), payload, text(c.pad)});
        EXPECT_EQ(veld::record_length(c.paylen), c.len);
        const void *data = c.paylen ? payload.data() : nullptr;
        EXPECT_EQ(record_bytes(c.type, data, c.paylen), expected);
        MemStream ms;
        FileSink sink(ms.fp);
        EXPECT_TRUE(veld::write_record(sink, c.type, data, c.paylen).ok());
        EXPECT_EQ(ms.bytes(), expected);
    }
}

TEST(Records, TimeRecordForAFixedInstant)
{
    veld::OAK_TIME t = veld::time_record(jobs::FixedInstant);  // Mon Jan  5 11:43:45 2026 UTC
    EXPECT_EQ(Bytes(t.datetime, t.datetime + 32), field("Mon Jan  5 11:43:45 2026\n", 32));
    EXPECT_EQ(t.seconds, 1767613425u);
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.tm_mon, 0);  // January
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_hour, 11);
    EXPECT_EQ(t.tm_min, 43);
    EXPECT_EQ(t.tm_sec, 45);
}

// The stream reader's description of the format and the encoder's
// structures, written apart, agree on every type number, payload size and
// field.
TEST(Records, ReaderAndEncoderAgreeOnTheFormat)
{
    struct Type {
        const fmt::RecordType &reader;
        int number;
        size_t payload_size;
    } const types[] = {
        {fmt::Other::type, veld::OAK_TYPE_OTHER, sizeof(veld::OAK_OTHER)},
        {fmt::Time::type, veld::OAK_TYPE_TIME, sizeof(veld::OAK_TIME)},
        {fmt::Filename::type, veld::OAK_TYPE_FILENAME, sizeof(veld::OAK_FILENAME)},
        {fmt::Duplex::type, veld::OAK_TYPE_DUPLEX, sizeof(veld::OAK_DUPLEX)},
        {fmt::StartPage::type, veld::OAK_TYPE_START_PAGE, 0},
        {fmt::Source::type, veld::OAK_TYPE_SOURCE, sizeof(uint32_t)},
        {fmt::Media::type, veld::OAK_TYPE_MEDIA, sizeof(veld::OAK_MEDIA)},
        {fmt::Copies::type, veld::OAK_TYPE_COPIES, sizeof(veld::OAK_COPIES)},
        {fmt::Paper::type, veld::OAK_TYPE_PAPER, sizeof(veld::OAK_PAPER)},
        {fmt::ImageMono::type, veld::OAK_TYPE_IMAGE_MONO, sizeof(veld::OAK_IMAGE_MONO)},
        {fmt::StartImage::type, veld::OAK_TYPE_START_IMAGE, 0},
        {fmt::ImageData::type, veld::OAK_TYPE_IMAGE_DATA, sizeof(veld::OAK_IMAGE_DATA)},
        {fmt::EndImage::type, veld::OAK_TYPE_END_IMAGE, 0},
        {fmt::EndPage::type, veld::OAK_TYPE_END_PAGE, sizeof(uint16_t)},
        {fmt::EndDoc::type, veld::OAK_TYPE_END_DOC, 0},
    };
    ASSERT_EQ(std::size(types), std::size(fmt::RecordTypes));
    for (const Type &t : types) {
        SCOPED_TRACE(t.reader.name);
        EXPECT_EQ(t.reader.number(), (uint32_t)t.number);
        EXPECT_EQ(t.reader.payload_size, t.payload_size);
    }

    // A field of the encoder's structure: its offset and width.
#define WRITER_FIELD(S, member) offsetof(veld::S, member), sizeof(veld::S::member)
    struct Field {
        const fmt::Field &reader;
        size_t offset, width;
    } const fields[] = {
        {fmt::Header::magic, WRITER_FIELD(OAK_HDR, magic)},
        {fmt::Header::len, WRITER_FIELD(OAK_HDR, len)},
        {fmt::Header::type, WRITER_FIELD(OAK_HDR, type)},
        {fmt::Other::unk, WRITER_FIELD(OAK_OTHER, unk)},
        {fmt::Other::string, WRITER_FIELD(OAK_OTHER, string)},
        {fmt::Time::text, WRITER_FIELD(OAK_TIME, datetime)},
        {fmt::Time::seconds, WRITER_FIELD(OAK_TIME, seconds)},
        {fmt::Time::year, WRITER_FIELD(OAK_TIME, year)},
        {fmt::Time::month, WRITER_FIELD(OAK_TIME, tm_mon)},
        {fmt::Time::day, WRITER_FIELD(OAK_TIME, tm_mday)},
        {fmt::Time::hour, WRITER_FIELD(OAK_TIME, tm_hour)},
        {fmt::Time::minute, WRITER_FIELD(OAK_TIME, tm_min)},
        {fmt::Time::second, WRITER_FIELD(OAK_TIME, tm_sec)},
        {fmt::Filename::string, WRITER_FIELD(OAK_FILENAME, string)},
        {fmt::Duplex::duplex, WRITER_FIELD(OAK_DUPLEX, duplex)},
        {fmt::Duplex::short_edge, WRITER_FIELD(OAK_DUPLEX, short_edge)},
        {fmt::Media::media, WRITER_FIELD(OAK_MEDIA, media)},
        {fmt::Media::density, WRITER_FIELD(OAK_MEDIA, density)},
        {fmt::Media::reserved, WRITER_FIELD(OAK_MEDIA, reserved)},
        {fmt::Media::string, WRITER_FIELD(OAK_MEDIA, string)},
        {fmt::Copies::copies, WRITER_FIELD(OAK_COPIES, copies)},
        {fmt::Copies::duplex, WRITER_FIELD(OAK_COPIES, duplex)},
        {fmt::Paper::paper, WRITER_FIELD(OAK_PAPER, paper)},
        {fmt::Paper::w1200, WRITER_FIELD(OAK_PAPER, w1200)},
        {fmt::Paper::h1200, WRITER_FIELD(OAK_PAPER, h1200)},
        {fmt::Paper::unk, WRITER_FIELD(OAK_PAPER, unk)},
        // The image-mono payload is one image plane.
        {fmt::ImageMono::left, WRITER_FIELD(OAK_IMAGE_PLANE, left_offset)},
        {fmt::ImageMono::top, WRITER_FIELD(OAK_IMAGE_PLANE, top_offset)},
        {fmt::ImageMono::w, WRITER_FIELD(OAK_IMAGE_PLANE, w)},
        {fmt::ImageMono::h, WRITER_FIELD(OAK_IMAGE_PLANE, h)},
        {fmt::ImageMono::resx, WRITER_FIELD(OAK_IMAGE_PLANE, resx)},
        {fmt::ImageMono::resy, WRITER_FIELD(OAK_IMAGE_PLANE, resy)},
        {fmt::ImageMono::nbits, WRITER_FIELD(OAK_IMAGE_PLANE, nbits)},
        {fmt::ImageMono::unk, WRITER_FIELD(OAK_IMAGE_PLANE, unk)},
        // The image-data payload starts with the band's JBIG header.
        {fmt::ImageData::opt1, WRITER_FIELD(OAKBIH, opt1)},
        {fmt::ImageData::xd, WRITER_FIELD(OAKBIH, xd)},
        {fmt::ImageData::yd, WRITER_FIELD(OAKBIH, yd)},
        {fmt::ImageData::l0, WRITER_FIELD(OAKBIH, l0)},
        {fmt::ImageData::opt2, WRITER_FIELD(OAKBIH, opt2)},
        {fmt::ImageData::datalen, WRITER_FIELD(OAK_IMAGE_DATA, datalen)},
        {fmt::ImageData::padlen, WRITER_FIELD(OAK_IMAGE_DATA, padlen)},
        {fmt::ImageData::unk1C, WRITER_FIELD(OAK_IMAGE_DATA, unk1C)},
        {fmt::ImageData::y, WRITER_FIELD(OAK_IMAGE_DATA, y)},
        {fmt::ImageData::plane, WRITER_FIELD(OAK_IMAGE_DATA, plane)},
        {fmt::ImageData::subplane, WRITER_FIELD(OAK_IMAGE_DATA, subplane)},
        {fmt::Source::source, 0, sizeof(uint32_t)},
        {fmt::EndPage::value, 0, sizeof(uint16_t)},
    };
#undef WRITER_FIELD
    for (const Field &f : fields) {
        SCOPED_TRACE(f.reader.name);
        EXPECT_EQ(f.reader.offset, f.offset);
        EXPECT_EQ(f.reader.width, f.width);
    }
    EXPECT_EQ(offsetof(veld::OAK_IMAGE_MONO, plane), 0u);
    EXPECT_EQ(offsetof(veld::OAK_IMAGE_DATA, bih), 0u);
    EXPECT_STREQ(fmt::Pad, veld::PadPattern);
}

// Identification, time, file name and duplex records at 0, 80, 144 and 224,
// byte for byte; the end record after them.
TEST(Records, DocumentStartAndEnd)
{
    Bytes time_payload = cat({field("Mon Jan  5 11:43:45 2026\n", 32), le32(1767613425), le16(2026), le16(0), le16(5),
                              le16(11), le16(43), le16(45)});
    struct Case {
        bool duplex, short_edge;
    } const cases[] = {{false, false}, {true, false}, {true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.duplex << c.short_edge);
        Document doc;
        DocumentSink sink(doc);
        veld::DuplexRecord duplex;
        duplex.duplex = c.duplex;
        duplex.short_edge_binding = c.short_edge;
        ASSERT_TRUE(veld::write_document_start(sink, jobs::FixedInstant, duplex).ok());
        ASSERT_EQ(doc.size(), 256u);
        ASSERT_TRUE(veld::write_document_end(sink).ok());
        Bytes b = bytes_of(doc);
        EXPECT_EQ(slice(b, 0, 80), record(fmt::Other::type, cat({le16(1), field("VELDRAN", 64)})));
        EXPECT_EQ(slice(b, 80, 64), record(fmt::Time::type, time_payload));
        EXPECT_EQ(slice(b, 144, 80), record(fmt::Filename::type, field("stdin", 64)));
        EXPECT_EQ(slice(b, 224, 32), record(fmt::Duplex::type, cat({le32(c.duplex), le32(c.short_edge)})));
        EXPECT_EQ(slice(b, 256, b.size() - 256), record(fmt::EndDoc::type));
    }
}

// A stream that records the size of each write it is handed; from write
// `fail_at` on it stores half of that write, then nothing.
struct RecordingStream {
    std::vector<size_t> writes;
    size_t stored = 0;
    size_t fail_at = SIZE_MAX;
    FILE *fp = nullptr;

    explicit RecordingStream(bool buffered = false)
    {
        cookie_io_functions_t io = {};
        io.write = [](void *c, const char *, size_t n) -> ssize_t {
            auto *self = static_cast<RecordingStream *>(c);
            size_t index = self->writes.size();
            self->writes.push_back(n);
            size_t take = index < self->fail_at ? n : index == self->fail_at ? n / 2 : 0;
            self->stored += take;
            return take ? (ssize_t)take : -1;
        };
        fp = fopencookie(this, "w", io);
        if (!buffered)
            setvbuf(fp, nullptr, _IONBF, 0);
    }
    ~RecordingStream() { fclose(fp); }
    RecordingStream(const RecordingStream &) = delete;
    RecordingStream &operator=(const RecordingStream &) = delete;
};

Document document_of(size_t n)
{
    Document doc;
    Bytes data(n);
    for (size_t i = 0; i < n; i++)
        data[i] = uint8_t(i * 13);
    EXPECT_TRUE(doc.append(data.data(), data.size()));
    return doc;
}

TEST(SendDocument, PiecesOf4096Bytes)
{
    struct Case {
        size_t size;
        std::vector<size_t> writes;
    } const cases[] = {
        {10000, {4096, 4096, 1808}},
        {4096, {4096}},
        {0, {}},
        {1, {1}},
        // Across the document's 64 KiB blocks: the pieces stay 4096 bytes.
        {70000,
         {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 368}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        Document doc = document_of(c.size);
        RecordingStream out;
        FileSink sink(out.fp);
        EXPECT_TRUE(veld::send_document(sink, doc).ok());
        EXPECT_EQ(out.writes, c.writes);
        EXPECT_EQ(out.stored, c.size);
    }
}

// The second piece is taken only in part: the sending fails as the printer
// not taking the page, and no later piece is tried.
TEST(SendDocument, ShortSecondPieceEndsTheSending)
{
    Document doc = document_of(10000);
    RecordingStream out;
    // cppcheck-suppress unreadVariable ; read by the stream's write callback
    out.fail_at = 1;
    FileSink sink(out.fp);
    Status s = veld::send_document(sink, doc);
    EXPECT_EQ(s.kind, Status::WriteFailed);
    EXPECT_EQ(s.step, veld::SendStep);
    EXPECT_EQ(s.requested, 4096u);
    EXPECT_EQ(s.written, 2048u);
    // The third piece (1808 bytes) is never handed over.
    EXPECT_EQ(out.writes, std::vector<size_t>({4096, 4096}));
    EXPECT_EQ(out.stored, 4096u + 2048u);
}

// A buffered stream stores the record; the flush at the end of the
// document is what reaches the printer, and its failure is reported.
TEST(Records, FailedFlushAtDocumentEnd)
{
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    FileSink sink(full);
    Status s = veld::write_document_end(sink);
    EXPECT_EQ(s.kind, Status::WriteFailed);
    EXPECT_EQ(s.step, veld::FlushStep);
    EXPECT_EQ(s.error_number, ENOSPC);
    fclose(full);
}

// Each write a job hands its stream, and the step the stream format says it
// belongs to (header, payload and pad of every record; band data
// and band pad after each band record).
struct Write {
    size_t size;
    veld::WriteStep step;
};

std::vector<Write> writes_of_stream(const Bytes &stream)
{
    std::vector<Write> writes;
    oakt::Stream parsed = oakt::parse(stream.data(), stream.size());
    EXPECT_TRUE(parsed.problems.empty());
    for (const oakt::Document &d : parsed.docs)
        for (const oakt::Record &r : d.records) {
            writes.push_back({12, veld::HeaderStep});
            if (!r.payload.empty())
                writes.push_back({r.payload.size(), veld::PayloadStep});
            if (r.len > 12 + r.payload.size())
                writes.push_back({r.len - 12 - r.payload.size(), veld::PadStep});
            if (r.type == fmt::ImageData::type.number()) {
                if (r.datalen)
                    writes.push_back({r.datalen, veld::BandDataStep});
                if (r.padlen > r.datalen)
                    writes.push_back({r.padlen - r.datalen, veld::BandPadStep});
            }
        }
    return writes;
}

// A write that fails at any step of a streaming job comes back as
// WriteFailed naming that step, and the job writes nothing after it.
TEST(WriteFailures, EveryStepOfAStreamingJob)
{
    // Two pages: the first with a band whose data needs pad bytes.
    jobs::Job job{veld::JobRule::Streaming,
                  {jobs::noise_page(jobs::page(64, 260), 1), jobs::noise_page(jobs::page(32, 3), 2)}};
    jobs::Outcome whole = jobs::run_to_memory(job);
    ASSERT_TRUE(whole.status.ok());
    std::vector<Write> writes = writes_of_stream(whole.stream);
    ASSERT_GT(writes.size(), 80u);
    std::vector<int> steps_seen(10, 0);
    for (size_t at = 0; at < writes.size(); at++) {
        SCOPED_TRACE(testing::Message() << "write " << at);
        RecordingStream out;
        // cppcheck-suppress unreadVariable ; read by the stream's write callback
        out.fail_at = at;
        FileSink sink(out.fp);
        Status s = jobs::run(job, sink);
        ASSERT_EQ(s.kind, Status::WriteFailed);
        EXPECT_EQ(s.step, writes[at].step);
        EXPECT_EQ(s.requested, writes[at].size);
        steps_seen[writes[at].step]++;
        EXPECT_EQ(s.written, writes[at].size / 2);
        // Up to the failing write the stream is the job's; after it, with
        // the page abandoned as the filter does, nothing.
        ASSERT_GT(out.writes.size(), at);
        for (size_t i = 0; i < at; i++)
            EXPECT_EQ(out.writes[i], writes[i].size);
        EXPECT_EQ(out.writes.size(), at + 1) << "written after the failure";
    }
    for (veld::WriteStep step :
         {veld::HeaderStep, veld::PayloadStep, veld::PadStep, veld::BandDataStep, veld::BandPadStep})
        EXPECT_GT(steps_seen[step], 0) << step;
}

// A job that builds its pages in memory fails only in sending them; the
// first document goes out whole before the failure in the second.
TEST(WriteFailures, SendingAPagePair)
{
    veld::PageSettings s = jobs::page(64, 300);
    s.duplex = true;
    jobs::Job job{veld::JobRule::DuplexPairs, {jobs::noise_page(s, 1), jobs::noise_page(s, 2)}};
    jobs::Outcome whole = jobs::run_to_memory(job);
    ASSERT_TRUE(whole.status.ok());
    oakt::Stream parsed = oakt::parse(whole.stream.data(), whole.stream.size());
    ASSERT_EQ(parsed.docs.size(), 2u);
    size_t first_pieces = (parsed.docs[0].size + 4095) / 4096;
    for (size_t at : {size_t(0), first_pieces - 1, first_pieces}) {
        SCOPED_TRACE(at);
        RecordingStream out;
        // cppcheck-suppress unreadVariable ; read by the stream's write callback
        out.fail_at = at;
        FileSink sink(out.fp);
        Status st = jobs::run(job, sink);
        EXPECT_EQ(st.kind, Status::WriteFailed);
        EXPECT_EQ(st.step, veld::SendStep);
        EXPECT_EQ(out.writes.size(), at + 1) << "written after the failure";
    }
}

// The flush that ends each streaming document fails: the page that was
// being ended reports it.
TEST(WriteFailures, FlushOfAStreamingDocument)
{
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    FileSink sink(full);
    jobs::Job job{veld::JobRule::Streaming, {jobs::noise_page(jobs::page(64, 10), 1)}};
    Status s = jobs::run(job, sink);
    EXPECT_EQ(s.kind, Status::WriteFailed);
    EXPECT_EQ(s.step, veld::FlushStep);
    fclose(full);
}

}  // namespace
