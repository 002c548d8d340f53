// Failures in words, shared by the filters and the printer application.
#include "status.h"

#include <cstdio>
#include <cstring>

namespace veld {

const char *step_name(WriteStep step)
{
    switch (step) {
    case FlushStep:
        return "the end of a document";
    case HeaderStep:
        return "a record's header";
    case PayloadStep:
        return "a record's payload";
    case PadStep:
        return "a record's pad bytes";
    case BandDataStep:
        return "a band's data";
    case BandPadStep:
        return "a band's pad bytes";
    case SendStep:
        return "a page";
    }
    return "a write";
}

std::string describe(const Status &status)
{
    switch (status.kind) {
    case Status::Ok:
        return "";
    case Status::NoMemory:
        return "No enough memory.";  // kept word for word: log watchers match it
    case Status::EncoderFault:
        return status.detail ? status.detail : "The JBIG encoder failed.";
    case Status::WriteFailed:
        break;
    }
    char reason[128];
    if (status.error_number) {
        char buffer[96];
        // The GNU strerror_r returns its text, which need not be in buffer.
        snprintf(reason, sizeof reason, "%s", strerror_r(status.error_number, buffer, sizeof buffer));
    } else {
        snprintf(reason, sizeof reason, "no reason given");
    }
    char text[256];
    snprintf(text, sizeof text, "The printer did not take %s: %lu of %lu bytes written (%s).", step_name(status.step),
             static_cast<unsigned long>(status.written), static_cast<unsigned long>(status.requested), reason);
    return text;
}

}  // namespace veld
