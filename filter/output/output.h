// Record writers: every byte of the OAKT stream passes through here, either
// straight to a stream or into a document image held in memory.
#ifndef VELDPRINT_OUTPUT_H
#define VELDPRINT_OUTPUT_H

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "../../core/oak.h"
#include "doc_image.h"

// Where records go: a stream (fp) or a document image (doc), never both.
struct OakSink {
    FILE *fp = nullptr;
    DocImage *doc = nullptr;
};

inline OakSink stream_sink(FILE *fp)
{
    OakSink s;
    s.fp = fp;
    return s;
}

inline OakSink memory_sink(DocImage &doc)
{
    OakSink s;
    s.doc = &doc;
    return s;
}

// Pad bytes are always a prefix of this pattern.
extern const char pad[17];

// Record length for a payload: 12 + paylen rounded up to 16.
inline int oak_record_len(int paylen)
{
    return (paylen + 27) & ~15;
}

// Writes raw bytes to the sink.  On a stream every byte must be stored;
// `which` numbers the write in the fatal message "fwrite(N): ...".
void sink_write(OakSink &sink, const void *bytes, size_t n, int which);

// Frames one record (header, payload, pad) into the sink; returns its length.
int oak_record_to(OakSink &sink, int type, const void *payload, int paylen);

// Stream writer; returns 0.
int oak_record(FILE *fp, int type, const void *payload, int paylen);
// Memory writer: appends to the document image, returns the bytes written.
int oak_record_mem(DocImage &imageOut, int type, const void *payload, int paylen);

// The time record for one instant (local time).
void fill_time_record(OAK_TIME &rectime, time_t now);

// Document start: identification, time, file name and duplex records.
int start_doc_to(OakSink &sink);
void start_doc(FILE *fp);
int start_doc_mem(DocImage &imageOut);  // returns 256

// Document end: the end-of-document record; the stream variant flushes.
void end_doc(FILE *fp);
int end_doc_mem(DocImage &imageOut);  // returns 16

// Sends a document image in chunks of at most 4096 bytes and flushes; returns
// the bytes of the chunks written in full.  Nothing for null data or size < 0.
int SendToPrinter(FILE *fp, const unsigned char *data, int size);

// Fatal exit: prints the message as it stands and ends the job with status 1.
[[noreturn]] void error(int fatal, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Ends the process.  The only exit of the filters' fatal paths, so a test or
// fuzz build can replace it (see frame/exit.cpp).
[[noreturn]] void filter_exit(int status);

#endif
