// The printer application's own file: and socket: device schemes, which take
// the place of PAPPL's.  A file: printer writes only into the output folder
// the administrator chose; a socket: printer never blocks a job for ever.
#ifndef VELDPRINT_APP_DEVICES_H
#define VELDPRINT_APP_DEVICES_H

#include <string>

#include <pappl/pappl.h>

namespace veldapp {

// Registers our file: and socket: schemes in the place of PAPPL's schemes
// of those names; call before papplMainloop.
void add_device_schemes();

// Tells the device which job it now prints, at the job's start (rstartjob).
// A socket: device then gives up a write within a second of the job being
// canceled, and connects anew when its connection was lost; a file: device
// reports a refused or failed file.  False, with the reason set as the job's
// message and the printer's state reasons, when the job cannot print; the
// driver then fails the job.  Devices of other schemes are left alone.
bool ready_device_or_fail_job(pappl_device_t *device, pappl_job_t *job);

// Whether a printer may be created on this device URI; `why` says why not,
// and `error` as an errno value (EACCES: not allowed; otherwise what the
// system said of the path).  Every URI passes but a file: URI outside the
// output folder.
bool device_uri_allowed(const char *uri, std::string &why, int &error);

}  // namespace veldapp

#endif
