// The server's own options, read from `server -o name=value`.
#ifndef VELDPRINT_APP_SERVER_OPTIONS_H
#define VELDPRINT_APP_SERVER_OPTIONS_H

#include <string>

namespace veldapp {

// The one folder file: printers may write into (-o output-directory=DIR,
// by default the folder "output" in the spool folder).
const std::string &file_output_directory();

}  // namespace veldapp

#endif
