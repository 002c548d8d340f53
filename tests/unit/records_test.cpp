// The record writers, document start and end, and the chunked sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "bytes.h"
#include "frame/settings.h"
#include "output/output.h"

namespace {

TEST(Records, WorkedExamples)
{
    DocImage doc;
    EXPECT_EQ(oak_record_mem(doc, OAK_TYPE_END_DOC, nullptr, 0), 16);
    DWORD source = 7;
    EXPECT_EQ(oak_record_mem(doc, OAK_TYPE_SOURCE, &source, 4), 16);
    WORD endpage = 0;
    EXPECT_EQ(oak_record_mem(doc, OAK_TYPE_END_PAGE, &endpage, 2), 16);
    Bytes expected = {0x4F, 0x41, 0x4B, 0x54, 0x10, 0, 0, 0, 0x0B, 0, 0, 0, 0x50, 0x41, 0x44, 0x5F,
                      0x4F, 0x41, 0x4B, 0x54, 0x10, 0, 0, 0, 0x28, 0, 0, 0, 0x07, 0, 0, 0,
                      0x4F, 0x41, 0x4B, 0x54, 0x10, 0, 0, 0, 0x18, 0, 0, 0, 0, 0, 0x50, 0x41};
    EXPECT_EQ(Bytes(doc.data(), doc.data() + doc.size()), expected);
}

// Every payload size the system writes, its record length and its pad bytes,
// written the same by both writers.
TEST(Records, LengthAndPadForEveryPayloadSize)
{
    struct Case {
        int type, paylen, len;
        const char *pad;
    } cases[] = {
        {OAK_TYPE_FILENAME, 64, 80, "PAD_"}, {OAK_TYPE_END_DOC, 0, 16, "PAD_"},
        {OAK_TYPE_TIME, 48, 64, "PAD_"},     {OAK_TYPE_OTHER, 66, 80, "PA"},
        {OAK_TYPE_DUPLEX, 8, 32, "PAD_PAD_PAD_"}, {OAK_TYPE_END_PAGE, 2, 16, "PA"},
        {OAK_TYPE_SOURCE, 4, 16, ""},        {OAK_TYPE_MEDIA, 68, 80, ""},
        {OAK_TYPE_COPIES, 8, 32, "PAD_PAD_PAD_"}, {OAK_TYPE_PAPER, 16, 32, "PAD_"},
        {OAK_TYPE_IMAGE_MONO, 44, 64, "PAD_PAD_"}, {OAK_TYPE_IMAGE_DATA, 44, 64, "PAD_PAD_"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Bytes payload(c.paylen);
        for (int i = 0; i < c.paylen; i++)
            payload[i] = uint8_t(i * 7 + 1);
        Bytes expected = cat({text("OAKT"), le32(c.len), le32(c.type), payload, text(c.pad)});
        DocImage doc;
        EXPECT_EQ(oak_record_mem(doc, c.type, c.paylen ? payload.data() : nullptr, c.paylen), c.len);
        EXPECT_EQ(Bytes(doc.data(), doc.data() + doc.size()), expected);
        MemStream ms;
        EXPECT_EQ(oak_record(ms.fp, c.type, c.paylen ? payload.data() : nullptr, c.paylen), 0);
        EXPECT_EQ(ms.bytes(), expected);
    }
}

TEST(Records, DocumentStartAndEnd)
{
    Duplex = 1;
    ShotFlip = 1;
    DocImage doc;
    ASSERT_EQ(start_doc_mem(doc), 256);
    ASSERT_EQ(end_doc_mem(doc), 16);
    ASSERT_EQ(doc.size(), 272u);
    Bytes b(doc.data(), doc.data() + doc.size());
    const size_t offsets[] = {0, 80, 144, 224, 256};
    const uint32_t types[] = {OAK_TYPE_OTHER, OAK_TYPE_TIME, OAK_TYPE_FILENAME, OAK_TYPE_DUPLEX, OAK_TYPE_END_DOC};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(Bytes(b.begin() + offsets[i], b.begin() + offsets[i] + 4), text("OAKT"));
        EXPECT_EQ(Bytes(b.begin() + offsets[i] + 8, b.begin() + offsets[i] + 12), le32(types[i]));
    }
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 80), record(OAK_TYPE_OTHER, cat({le16(1), field("VELDRAN", 64)})));
    EXPECT_EQ(Bytes(b.begin() + 144, b.begin() + 224), record(OAK_TYPE_FILENAME, field("stdin", 64)));
    EXPECT_EQ(Bytes(b.begin() + 224, b.begin() + 256), record(OAK_TYPE_DUPLEX, cat({le32(1), le32(1)})));
    Duplex = 0;
    ShotFlip = 0;
}

// The stream writer writes the same bytes and flushes at the document end.
TEST(Records, StreamDocumentMatchesMemoryDocument)
{
    DocImage doc;
    start_doc_mem(doc);
    end_doc_mem(doc);
    MemStream ms;
    start_doc(ms.fp);
    end_doc(ms.fp);
    Bytes a(doc.data(), doc.data() + doc.size()), b = ms.bytes();
    ASSERT_EQ(a.size(), b.size());
    // The time records may be a second apart.
    std::fill(a.begin() + 92, a.begin() + 140, 0);
    std::fill(b.begin() + 92, b.begin() + 140, 0);
    EXPECT_EQ(a, b);
}

TEST(Records, TimeRecordForAFixedInstant)
{
    setenv("TZ", "UTC", 1);
    tzset();
    OAK_TIME t;
    fill_time_record(t, 1767613425);  // Mon Jan  5 11:43:45 2026 UTC
    EXPECT_EQ(Bytes(t.datetime, t.datetime + 32), field("Mon Jan  5 11:43:45 2026\n", 32));
    EXPECT_EQ(t.time_t, 1767613425u);
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_hour, 11);
    EXPECT_EQ(t.tm_min, 43);
    EXPECT_EQ(t.tm_sec, 45);
}

// A stream that records each write's size and can store only part of one.
struct ChunkRecorder {
    std::vector<size_t> writes;
    size_t short_at = SIZE_MAX;  // index of the write that stores only half
    FILE *fp = nullptr;
    int flushes = 0;

    ChunkRecorder()
    {
        cookie_io_functions_t io = {};
        io.write = [](void *c, const char *, size_t n) -> ssize_t {
            auto *self = static_cast<ChunkRecorder *>(c);
            size_t index = self->writes.size();
            self->writes.push_back(n);
            if (index < self->short_at)
                return (ssize_t)n;
            return index == self->short_at ? (ssize_t)(n / 2) : -1;
        };
        fp = fopencookie(this, "w", io);
        setvbuf(fp, nullptr, _IONBF, 0);
    }
    ~ChunkRecorder() { fclose(fp); }
};

TEST(SendToPrinter, Chunking)
{
    std::vector<unsigned char> data(10000, 0x55);
    struct Case {
        const char *name;
        const unsigned char *data;
        int size;
        size_t short_at;
        int sent;
        std::vector<size_t> writes;
    } cases[] = {
        {"10000 bytes", data.data(), 10000, SIZE_MAX, 10000, {4096, 4096, 1808}},
        {"exact chunk", data.data(), 4096, SIZE_MAX, 4096, {4096}},
        {"nothing", data.data(), 0, SIZE_MAX, 0, {}},
        {"null data", nullptr, 100, SIZE_MAX, 0, {}},
        {"negative size", data.data(), -1, SIZE_MAX, 0, {}},
        {"short second chunk", data.data(), 10000, 1, 4096, {4096, 4096}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChunkRecorder rec;
        rec.short_at = c.short_at;
        EXPECT_EQ(SendToPrinter(rec.fp, c.data, c.size), c.sent);
        // The stream itself retries the unwritten half of a short chunk
        // (which then fails); no later chunk is ever attempted.
        size_t n = std::min(rec.writes.size(), c.writes.size());
        EXPECT_EQ(std::vector<size_t>(rec.writes.begin(), rec.writes.begin() + n), c.writes);
        if (c.short_at == SIZE_MAX)
            EXPECT_EQ(rec.writes.size(), c.writes.size());
        else
            EXPECT_EQ(std::count(rec.writes.begin(), rec.writes.end(), 1808u), 0);
    }
}

// A stream whose every write fails, or stores only one byte.
FILE *failing_stream(bool one_byte)
{
    cookie_io_functions_t io = {};
    io.write = one_byte ? [](void *, const char *, size_t) -> ssize_t { return 1; }
                        : [](void *, const char *, size_t) -> ssize_t { return -1; };
    FILE *fp = fopencookie(nullptr, "w", io);
    setvbuf(fp, nullptr, _IONBF, 0);
    return fp;
}

TEST(RecordsDeathTest, FailedWritesEndTheJob)
{
    // An unbuffered stream reports a failed write as complete, with its error flag set.
    EXPECT_EXIT(oak_record(failing_stream(false), OAK_TYPE_END_DOC, nullptr, 0), testing::ExitedWithCode(1),
                "^fwrite\\(1\\): write error!\nERROR:Unable to write print data");
    EXPECT_EXIT(oak_record(failing_stream(true), OAK_TYPE_END_DOC, nullptr, 0), testing::ExitedWithCode(1),
                "^fwrite\\(1\\): rc == 1 of 12!\nERROR:Unable to write print data");
    EXPECT_EXIT(error(1, "Can't allocate space for chain\n"), testing::ExitedWithCode(1),
                "^Can't allocate space for chain\n$");
}

TEST(RecordsDeathTest, FailedFlushAtDocumentEndEndsTheJob)
{
    // Buffered: the record is stored, only the flush reaches the printer.
    auto flush_fails = [] {
        FILE *full = fopen("/dev/full", "w");
        end_doc(full);
    };
    EXPECT_EXIT(flush_fails(), testing::ExitedWithCode(1),
                "^fflush: No space left on device\nERROR:Unable to write print data: No space left on device\n$");
}

}  // namespace
