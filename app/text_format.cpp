/*
 * Formats printf-style arguments into a std::string through a 2 KiB stack buffer.
 */
#include "text_format.h"

#include <cstdarg>
#include <cstdio>

namespace veldapp {

std::string format(const char *fmt, ...)
{
    char buffer[2048];
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 2047 characters and still ends in a NUL.
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return buffer;
}

}  // namespace veldapp
