// Text made with printf's rules, for messages and the test page's lines.
#ifndef VELDPRINT_APP_TEXT_FORMAT_H
#define VELDPRINT_APP_TEXT_FORMAT_H

#include <string>

namespace veldapp {

// A line of up to 2 KiB made with printf's rules.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace veldapp

#endif
