// CUPS' localised filter message calls.  libcups exports them but installs no
// header for them, so they are declared here as libcups defines them.
#ifndef VELDPRINT_MESSAGES_H
#define VELDPRINT_MESSAGES_H

#include <cstdio>

extern "C" {
// Writes "LEVEL: message\n" to fp, the message looked up in CUPS' catalogue.
int _cupsLangPrintFilter(FILE *fp, const char *prefix, const char *message, ...) __attribute__((format(printf, 3, 4)));
// Writes "LEVEL:message: <text of errno>\n" to stderr.
int _cupsLangPrintError(const char *prefix, const char *message);
}

#endif
