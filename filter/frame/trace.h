// The debug trace: page headers and encoded sizes appended to a fixed file
// under /tmp, while VELDPRINT_DEBUG switches it on.
#ifndef VELDPRINT_TRACE_H
#define VELDPRINT_TRACE_H

#include <cups/raster.h>

#include "page_settings.h"

// The trace file both programs append to.
extern const char TraceFileName[];
// The environment variable that switches the trace on ("1" or any level > 0).
extern const char TraceEnvName[];

class Trace {
public:
    // Off unless the environment switches it on.
    static Trace from_environment();

    bool on() const { return on_; }
    // Appends one formatted line; the file is opened afresh for every line.
    void line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // The page header as the filter got it; `with_tumble` adds the tumble
    // flag to the duplex line (the program that pairs pages uses it).
    void header(const cups_page_header2_t &h, bool with_tumble);
    // The page image size, and the kept size when the page is clipped.
    void geometry(const veld::PageGeometry &g);

private:
    bool on_ = false;
};

#endif
