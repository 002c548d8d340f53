// Record writers, document start and end, the chunked sender and the fatal exit.
#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "../frame/settings.h"
#include "../messages.h"

const char pad[17] = "PAD_PAD_PAD_PAD_";

// Reports that the printer connection stopped taking data, then ends the job.
[[noreturn]] static void write_failed(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void write_failed(const char *fmt, ...)
{
    int saved = errno;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    errno = saved ? saved : EIO;
    _cupsLangPrintError("ERROR", "Unable to write print data");
    filter_exit(1);
}

// A stream write counts only when every byte was stored.
void sink_write(OakSink &sink, const void *bytes, size_t n, int which)
{
    if (n == 0)
        return;
    if (sink.doc) {
        sink.doc->append(bytes, n);
        return;
    }
    errno = 0;
    size_t rc = fwrite(bytes, 1, n, sink.fp);
    if (rc == 0)
        write_failed("fwrite(%d): rc == 0!\n", which);
    if (rc != n)
        write_failed("fwrite(%d): rc == %zu of %zu!\n", which, rc, n);
    // The stream may report every byte as taken and still have failed to
    // pass earlier ones on; its error flag says so.
    if (ferror(sink.fp))
        write_failed("fwrite(%d): write error!\n", which);
}

// Header, payload, then pad bytes up to the next 16-byte boundary.
int oak_record_to(OakSink &sink, int type, const void *payload, int paylen)
{
    OAK_HDR hdr;
    memcpy(hdr.magic, "OAKT", 4);
    hdr.len = (DWORD)oak_record_len(paylen);
    hdr.type = (DWORD)type;
    sink_write(sink, &hdr, sizeof hdr, 1);
    int count = (int)sizeof hdr;
    if (payload && paylen != 0) {
        sink_write(sink, payload, (size_t)paylen, 2);
        count += paylen;
    }
    int padlen = (int)hdr.len - 12 - paylen;
    if (padlen != 0) {
        sink_write(sink, pad, (size_t)padlen, 3);
        count += padlen;
    }
    return count;
}

// Stream writer.
int oak_record(FILE *fp, int type, const void *payload, int paylen)
{
    OakSink sink = stream_sink(fp);
    oak_record_to(sink, type, payload, paylen);
    return 0;
}

// Memory writer.
int oak_record_mem(DocImage &imageOut, int type, const void *payload, int paylen)
{
    OakSink sink = memory_sink(imageOut);
    return oak_record_to(sink, type, payload, paylen);
}

// ctime() text (bounded by the field) and the broken-down local time of `now`.
void fill_time_record(OAK_TIME &rectime, time_t now)
{
    memset(&rectime, 0, sizeof rectime);
    const char *text = ctime(&now);
    if (text) {
        size_t n = strlen(text) + 1;
        memcpy(rectime.datetime, text, n < sizeof rectime.datetime ? n : sizeof rectime.datetime);
    }
    rectime.time_t = (DWORD)now;
    struct tm tm;
    if (localtime_r(&now, &tm)) {
        rectime.year = (WORD)(tm.tm_year + 1900);
        rectime.tm_mon = (WORD)tm.tm_mon;
        rectime.tm_mday = (WORD)tm.tm_mday;
        rectime.tm_hour = (WORD)tm.tm_hour;
        rectime.tm_min = (WORD)tm.tm_min;
        rectime.tm_sec = (WORD)tm.tm_sec;
    }
}

// The four records that open every document.
int start_doc_to(OakSink &sink)
{
    OAK_OTHER recother;
    memset(&recother, 0, sizeof recother);
    recother.unk = 1;
    memcpy(recother.string, "VELDRAN", 7);
    int count = oak_record_to(sink, OAK_TYPE_OTHER, &recother, sizeof recother);

    OAK_TIME rectime;
    fill_time_record(rectime, time(nullptr));
    count += oak_record_to(sink, OAK_TYPE_TIME, &rectime, sizeof rectime);

    OAK_FILENAME recfile;
    memset(&recfile, 0, sizeof recfile);
    memcpy(recfile.string, "stdin", 5);
    count += oak_record_to(sink, OAK_TYPE_FILENAME, &recfile, sizeof recfile);

    // The streaming program never sets ShotFlip, so its short_edge stays 0.
    OAK_DUPLEX recduplex;
    memset(&recduplex, 0, sizeof recduplex);
    recduplex.duplex = (DWORD)Duplex;
    recduplex.short_edge = (DWORD)ShotFlip;
    count += oak_record_to(sink, OAK_TYPE_DUPLEX, &recduplex, sizeof recduplex);
    return count;
}

void start_doc(FILE *fp)
{
    OakSink sink = stream_sink(fp);
    start_doc_to(sink);
}

int start_doc_mem(DocImage &imageOut)
{
    OakSink sink = memory_sink(imageOut);
    return start_doc_to(sink);
}

// Ends the document and hands it to the printer at once.  A flush that fails
// means bytes buffered earlier never left: the job cannot succeed.
void end_doc(FILE *fp)
{
    oak_record(fp, OAK_TYPE_END_DOC, nullptr, 0);
    errno = 0;
    if (fflush(fp) != 0)
        write_failed("fflush: %s\n", strerror(errno ? errno : EIO));
}

int end_doc_mem(DocImage &imageOut)
{
    return oak_record_mem(imageOut, OAK_TYPE_END_DOC, nullptr, 0);
}

// Chunked sender: stops at the first chunk not written in full.
int SendToPrinter(FILE *fp, const unsigned char *data, int size)
{
    if (!data || size < 0)
        return 0;
    int sendlen = 0;
    int remaining = size;
    while (remaining != 0) {
        int needsend = remaining > 4096 ? 4096 : remaining;
        size_t rc = fwrite(data + sendlen, 1, (size_t)needsend, fp);
        if (rc != (size_t)needsend)
            break;
        sendlen += (int)rc;
        remaining = size - sendlen;
    }
    fflush(fp);
    return sendlen;
}

// Fatal exit with the message as it stands.
void error(int fatal, const char *fmt, ...)
{
    (void)fatal;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    filter_exit(1);
}
