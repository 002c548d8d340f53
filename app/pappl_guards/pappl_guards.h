// The application's guards against faults of PAPPL 1.3.1 (README.md in this
// folder lists each fault, its versions and its test).  Most of them replace
// a libpappl function that the library calls through its GOT; the
// executable's definition comes first in the symbol search.
#ifndef VELDPRINT_APP_PAPPL_GUARDS_H
#define VELDPRINT_APP_PAPPL_GUARDS_H

#include <string>

#include <pappl/pappl.h>

namespace veldapp {

// True when every guard is in place in this process: libpappl has the
// functions they replace and calls ours.  Otherwise `why` says what is
// missing, and the server must not start.
bool pappl_guards_ready(std::string &why);

// The device a job prints on, told by the driver when the job starts, so
// that a printer deleted under its job has its device closed.
void note_job_device(pappl_device_t *device);

// Marks the time a job's thread runs PAPPL's job code: a printer deleted in
// it is deleted once that code has returned (deleted_printer.cpp).
class JobThreadScope {
public:
    JobThreadScope();
    ~JobThreadScope();
    JobThreadScope(const JobThreadScope &) = delete;
    JobThreadScope &operator=(const JobThreadScope &) = delete;
};

// Each guard's own check, for pappl_guards_ready.
bool one_job_per_printer_ready(std::string &why);
bool deleted_printer_ready(std::string &why);
bool printer_access_ready(std::string &why);

}  // namespace veldapp

#endif
