// Diagnostic trace.
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"

// Kept as it is: the file's readers and support instructions look for this path.
const char TraceFileName[] = "/tmp/rastertoveldran.tmp";
const char TraceEnvName[] = "VELDPRINT_DEBUG";

Trace Trace::from_environment()
{
    Trace t;
    const char *value = getenv(TraceEnvName);
    t.on_ = value && atoi(value) > 0;
    return t;
}

// The path is fixed and under /tmp, where anyone may have planted something:
// only a regular file of our own is written, a link is not followed, and
// nothing blocks (a FIFO without a reader fails to open at once).  Anything
// else switches the trace off with one warning; the job goes on.
void Trace::line(const char *fmt, ...)
{
    if (!on_)
        return;
    int fd = open(TraceFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        if (fd >= 0)
            close(fd);
        on_ = false;
        _cupsLangPrintFilter(stderr, "WARNING",
                             "The debug trace file %s is not a regular file of this user; the trace is off.",
                             TraceFileName);
        return;
    }
    FILE *file = fdopen(fd, "a");
    if (!file) {
        close(fd);
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vfprintf(file, fmt, ap);
    va_end(ap);
    fclose(file);
}

// Every field as the signed 32-bit value the raster carries.  The field
// names here and in geometry() ("ShotFlip" for the tumble flag, "pbm_pages",
// "clip_image") are kept as they are: tools that read the trace parse them.
void Trace::header(const cups_page_header2_t &h, bool with_tumble)
{
    using veld::header_value;
    if (!on_)
        return;
    line("DEBUG: StartPage...\n");
    if (with_tumble)
        line("DEBUG: Duplex = %d, ShotFlip = %d\n", header_value(h.Duplex), header_value(h.Tumble));
    else
        line("DEBUG: Duplex = %d\n", header_value(h.Duplex));
    line("DEBUG: HWResolution = [ %d %d ]\n", (int)h.HWResolution[0], (int)h.HWResolution[1]);
    line("DEBUG: ImagingBoundingBox = [ %d %d %d %d ]\n", (int)h.ImagingBoundingBox[0], (int)h.ImagingBoundingBox[1],
         (int)h.ImagingBoundingBox[2], (int)h.ImagingBoundingBox[3]);
    line("DEBUG: Margins = [ %d %d ]\n", (int)h.Margins[0], (int)h.Margins[1]);
    line("DEBUG: ManualFeed = %d\n", header_value(h.ManualFeed));
    line("DEBUG: MediaPosition = %d\n", (int)h.MediaPosition);
    line("DEBUG: NumCopies = %d\n", (int)h.NumCopies);
    line("DEBUG: Orientation = %d\n", header_value(h.Orientation));
    line("DEBUG: PageSize = [ %d %d ]\n", (int)h.PageSize[0], (int)h.PageSize[1]);
    line("DEBUG: cupsWidth = %d\n", (int)h.cupsWidth);
    line("DEBUG: cupsHeight = %d\n", (int)h.cupsHeight);
    line("DEBUG: cupsMediaType = %d\n", (int)h.cupsMediaType);
    line("DEBUG: cupsBitsPerColor = %d\n", (int)h.cupsBitsPerColor);
    line("DEBUG: cupsBitsPerPixel = %d\n", (int)h.cupsBitsPerPixel);
    line("DEBUG: cupsBytesPerLine = %d\n", (int)h.cupsBytesPerLine);
    line("DEBUG: cupsColorOrder = %d\n", header_value(h.cupsColorOrder));
    line("DEBUG: cupsColorSpace = %d\n", header_value(h.cupsColorSpace));
    line("DEBUG: cupsCompression = %d\n", (int)h.cupsCompression);
    line("DEBUG: MirrorPrint = %d\n", header_value(h.MirrorPrint));
}

void Trace::geometry(const veld::PageGeometry &g)
{
    if (!on_)
        return;
    line("DEBUG: pbm_pages = [ %d %d %d]\n", g.image_width, g.image_bytes_per_row, g.image_height);
    if (g.clipped)
        line("DEBUG: clip_image = [ %d %d %d --- %d %d ]\n", g.kept_width, g.kept_bytes_per_row, g.kept_height,
             g.image_bytes_per_row, g.image_height);
}
