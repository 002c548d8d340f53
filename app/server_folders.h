// The server's two folders, which parts of the application read after
// start: set once by the system callback, before the server serves, and
// read-only afterwards.  (system.cpp's server_options() parses PAPPL's
// server-options, another thing.)
#ifndef VELDPRINT_APP_SERVER_FOLDERS_H
#define VELDPRINT_APP_SERVER_FOLDERS_H

#include <string>

namespace veldapp {

// The folder file: printers write into, as an absolute path without
// symbolic links: the "output-directory" server option, else the spool
// folder's "output".  Empty before the server starts.
const std::string &file_output_directory();

// The spool folder the system was made with, where PAPPL keeps job
// documents and we keep the test pages and the printers' kept streams.
// Empty before the server starts.
const std::string &spool_directory();

// Sets both; only the system callback calls this, once.
void set_server_folders(const std::string &spool, const std::string &output);

}  // namespace veldapp

#endif
