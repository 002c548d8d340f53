// Diagnostic trace, appended to a fixed file under /tmp while switched on.
#ifndef VELDPRINT_DEBUG_H
#define VELDPRINT_DEBUG_H

// The trace file both programs append to.
extern const char *const DebugFileName;

// The environment variable that switches the trace on ("1" or any level > 0).
extern const char *const DebugEnvName;

// Sets DebugFile from the environment; the trace stays off without it.
void debug_from_environment();

void debug_to_file(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
