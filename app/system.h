// The printer application's system object, made from the server's -o
// options: PAPPL's own options (log-level, log-file, server-options,
// server-port, spool-directory, server-hostname, listen-hostname,
// admin-group, auth-service, private-server) and ours (output-directory).
#ifndef VELDPRINT_APP_SYSTEM_H
#define VELDPRINT_APP_SYSTEM_H

#include <pappl/pappl.h>

namespace veldapp {

// papplMainloop's system callback.  Null, with the reason on the standard
// error, when the options are wrong or the server cannot listen.  `data`
// is the jobs' shared read-ahead (a veld::ReadAheadBudget, or null), which
// every printer is handed.
pappl_system_t *make_system(int num_options, cups_option_t *options, void *data);

}  // namespace veldapp

#endif
