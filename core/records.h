// OAKT records: the framing every record shares, and the records that open
// and close a document.
#ifndef VELDPRINT_RECORDS_H
#define VELDPRINT_RECORDS_H

#include <ctime>
#include <functional>

#include "oak.h"
#include "sink.h"

namespace veld {

// Pad bytes are always a prefix of this pattern.
extern const char PadPattern[17];

// Record length for a payload: 12 + payload length rounded up to 16.
inline int record_length(int payload_length)
{
    return (payload_length + 27) & ~15;
}

// Frames one record (header, payload, pad) into the sink.
Status write_record(OutputSink &sink, int type, const void *payload, int payload_length);

// The moment a document is stamped with; the system clock unless a caller
// (a test, a reproducible build) supplies another.
using Clock = std::function<time_t()>;
time_t system_clock();

// The time record for one instant, in local time.
OAK_TIME time_record(time_t now);

// What the duplex record of a document says.
struct DuplexRecord {
    bool duplex = false;
    bool short_edge_binding = false;
};

// Identification, time, file name and duplex records: 256 bytes.
Status write_document_start(OutputSink &sink, time_t now, DuplexRecord duplex);
// The end-of-document record, then a flush of the sink.
Status write_document_end(OutputSink &sink);

}  // namespace veld

#endif
