// What the server harnesses need of PAPPL's insides, behind a C interface:
// PAPPL's private headers are C, and the harnesses are C++.
#ifndef VELDPRINT_FUZZ_PAPPL_GLUE_H
#define VELDPRINT_FUZZ_PAPPL_GLUE_H

#include <pappl/pappl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Accepts one connection waiting on listen_fd as the system's main loop
// does; null when the accept failed.
pappl_client_t *veldfuzz_accept(pappl_system_t *system, int listen_fd);

// Runs PAPPL's own client loop on the connection in the calling thread, to
// the connection's end, and frees the client.
void veldfuzz_run_client(pappl_client_t *client);

// True while the printer has a job that is not yet completed, canceled or
// aborted.  With `runnable_only`, held and stopped jobs do not count: only
// one that prints or will print without anyone's help.
bool veldfuzz_printer_busy(pappl_printer_t *printer, bool runnable_only);

// Takes back a shutdown a client asked for (Shutdown-All-Printers); true
// when there was one.
bool veldfuzz_cancel_shutdown(pappl_system_t *system);

// Lets a system whose main loop has ended run again.
void veldfuzz_allow_rerun(pappl_system_t *system);

// Ends every subscription, so that they do not pile up from one input to
// the next.
void veldfuzz_end_subscriptions(pappl_system_t *system);

#ifdef __cplusplus
}
#endif

#endif
