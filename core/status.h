// What a step of the encoder reports back: done, out of memory, or a write
// the printer connection did not take.  The core never prints or exits; the
// program around it turns a Status into its message and exit status.
#ifndef VELDPRINT_STATUS_H
#define VELDPRINT_STATUS_H

#include <cstddef>
#include <string>

namespace veld {

// Which write of a record failed, for the message that names it.  The
// numbers are not a count: the filters print them in their "fwrite(N): ..."
// lines on standard error, where logs have always known each write by its
// number, so every step keeps its own.  4 to 6 name no write of this encoder
// and stay free.
enum WriteStep {
    FlushStep = 0,     // the flush at the end of a document
    HeaderStep = 1,    // a record's 12-byte header
    PayloadStep = 2,   // a record's payload
    PadStep = 3,       // a record's pad bytes
    BandDataStep = 7,  // a band's compressed data
    BandPadStep = 8,   // the pad bytes after a band's data
    SendStep = 9,      // a whole document sent from memory
};

struct Status {
    enum Kind { Ok, NoMemory, WriteFailed, EncoderFault } kind = Ok;
    // For WriteFailed: the write that failed, how much of it was taken, and
    // the system's error number (0 when the system gave none).
    WriteStep step = HeaderStep;
    size_t written = 0;
    size_t requested = 0;
    int error_number = 0;
    // For EncoderFault: what the JBIG encoder did that it never should.
    const char *detail = nullptr;

    bool ok() const { return kind == Ok; }
    static Status no_memory()
    {
        Status s;
        s.kind = NoMemory;
        return s;
    }
    static Status write_failed(WriteStep step, size_t written, size_t requested, int error_number)
    {
        Status s;
        s.kind = WriteFailed;
        s.step = step;
        s.written = written;
        s.requested = requested;
        s.error_number = error_number;
        return s;
    }
    static Status encoder_fault(const char *detail)
    {
        Status s;
        s.kind = EncoderFault;
        s.detail = detail;
        return s;
    }
};

// The failure in words, for a log or a status line: "No enough memory."
// (the filters' message since their first release), the encoder's fault, or
// which write the printer did not take, how much of it and why.
std::string describe(const Status &status);

// The write a step names, in words ("a record's header").
const char *step_name(WriteStep step);

}  // namespace veld

#endif
