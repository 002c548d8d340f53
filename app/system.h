// The printer application's system object, made from the server's -o
// options: PAPPL's own options (log-level, log-file, server-options,
// server-port, spool-directory, server-hostname, listen-hostname,
// admin-group, auth-service, private-server) and ours (output-directory,
// host-aliases).
#ifndef VELDPRINT_APP_SYSTEM_H
#define VELDPRINT_APP_SYSTEM_H

#include <pappl/pappl.h>

namespace veldapp {

// The application's version, as papplMainloop reports it.
extern const char app_version[];

// The web interface's footer.  PAPPL 1.3.1 crashes rendering its pages
// without one.
extern const char footer_html[];

// papplMainloop's system callback.  Null, with the reason on the standard
// error, when the options are wrong or the server cannot listen.  `data`
// is the jobs' shared read-ahead (a veld::ReadAheadBudget, or null), which
// every printer is handed.
pappl_system_t *make_system(int num_options, cups_option_t *options, void *data);

}  // namespace veldapp

#endif
