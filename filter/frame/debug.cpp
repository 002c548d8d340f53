// Diagnostic trace.
#include "debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "settings.h"

const char *const DebugFileName = "/tmp/rastertoveldran.tmp";
const char *const DebugEnvName = "VELDPRINT_DEBUG";

// Reads the opt-in switch: a positive number turns the trace on.
void debug_from_environment()
{
    const char *value = getenv(DebugEnvName);
    DebugFile = value ? atoi(value) : 0;
    if (DebugFile < 0)
        DebugFile = 0;
}

// Appends one formatted line to the trace file, opened afresh for every line.
// The path is fixed and under /tmp, so a symbolic link planted there is not
// followed and the file is private to the user running the filter.
void debug_to_file(int level, const char *fmt, ...)
{
    (void)level;
    if (DebugFile <= 0)
        return;
    int fd = open(DebugFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    FILE *pInfile = fdopen(fd, "a");
    if (!pInfile) {
        close(fd);
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vfprintf(pInfile, fmt, ap);
    va_end(ap);
    fclose(pInfile);
}
