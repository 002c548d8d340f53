// Record framing, and the records that open and close a document.
#include "records.h"

#include <cstring>

namespace veld {

const char PadPattern[17] = "PAD_PAD_PAD_PAD_";

// Header, payload, then pad bytes up to the next 16-byte boundary.
Status write_record(OutputSink &sink, int type, const void *payload, int payload_length)
{
    OAK_HDR hdr;
    memcpy(hdr.magic, "OAKT", 4);
    hdr.len = (uint32_t)record_length(payload_length);
    hdr.type = (uint32_t)type;
    Status s = sink.write(&hdr, sizeof hdr, HeaderStep);
    if (s.ok() && payload && payload_length != 0)
        s = sink.write(payload, (size_t)payload_length, PayloadStep);
    int pad = (int)hdr.len - 12 - payload_length;
    if (s.ok() && pad != 0)
        s = sink.write(PadPattern, (size_t)pad, PadStep);
    return s;
}

time_t system_clock()
{
    return time(nullptr);
}

// ctime() text (bounded by the field) and the broken-down local time.
OAK_TIME time_record(time_t now)
{
    OAK_TIME rec;
    memset(&rec, 0, sizeof rec);
    char text[32];
    if (ctime_r(&now, text))
        strncpy(rec.datetime, text, sizeof rec.datetime);
    rec.seconds = (uint32_t)now;
    struct tm tm;
    if (localtime_r(&now, &tm)) {
        rec.year = (uint16_t)(tm.tm_year + 1900);
        rec.tm_mon = (uint16_t)tm.tm_mon;
        rec.tm_mday = (uint16_t)tm.tm_mday;
        rec.tm_hour = (uint16_t)tm.tm_hour;
        rec.tm_min = (uint16_t)tm.tm_min;
        rec.tm_sec = (uint16_t)tm.tm_sec;
    }
    return rec;
}

Status write_document_start(OutputSink &sink, time_t now, DuplexRecord duplex)
{
    OAK_OTHER identification;
    memset(&identification, 0, sizeof identification);
    identification.unk = 1;
    memcpy(identification.string, "VELDRAN", 7);  // the printer's identification: kept as it is
    Status s = write_record(sink, OAK_TYPE_OTHER, &identification, sizeof identification);

    OAK_TIME stamp = time_record(now);
    if (s.ok())
        s = write_record(sink, OAK_TYPE_TIME, &stamp, sizeof stamp);

    OAK_FILENAME name;
    memset(&name, 0, sizeof name);
    memcpy(name.string, "stdin", 5);  // what the printer has always been sent here: kept as it is
    if (s.ok())
        s = write_record(sink, OAK_TYPE_FILENAME, &name, sizeof name);

    OAK_DUPLEX record;
    memset(&record, 0, sizeof record);
    record.duplex = duplex.duplex ? 1 : 0;
    record.short_edge = duplex.short_edge_binding ? 1 : 0;
    if (s.ok())
        s = write_record(sink, OAK_TYPE_DUPLEX, &record, sizeof record);
    return s;
}

Status write_document_end(OutputSink &sink)
{
    Status s = write_record(sink, OAK_TYPE_END_DOC, nullptr, 0);
    return s.ok() ? sink.flush() : s;
}

}  // namespace veld
