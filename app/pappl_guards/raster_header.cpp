// Interposes cupsRasterReadHeader2: the executable's definition comes before
// libcups' in the symbol search, so PAPPL's raster reader calls it; it calls
// libcups' own and keeps the header in thread-local storage.
#include "raster_header.h"

#include <dlfcn.h>

namespace {

thread_local cups_page_header2_t last_header;
thread_local bool have_header = false;

using ReadHeader2 = unsigned (*)(cups_raster_t *, cups_page_header2_t *);

// libcups' own function, looked up once.
ReadHeader2 real_read_header2()
{
    static const ReadHeader2 real =
        reinterpret_cast<ReadHeader2>(dlsym(RTLD_NEXT, "cupsRasterReadHeader2"));
    return real;
}

}  // namespace

extern "C" unsigned cupsRasterReadHeader2(cups_raster_t *r, cups_page_header2_t *h)
{
    ReadHeader2 real = real_read_header2();
    unsigned ok = real ? real(r, h) : 0;
    have_header = ok != 0;
    if (ok)
        last_header = *h;
    return ok;
}

namespace veldapp {

const cups_page_header2_t *take_last_raster_header(cups_page_header2_t &copy)
{
    if (!have_header)
        return nullptr;
    have_header = false;
    copy = last_header;
    return &copy;
}

}  // namespace veldapp
