// The printer application's system run in the fuzzing process, for the
// server's harnesses: the application's own system callback, drivers,
// filters and devices, two file: printers writing into a temporary folder,
// and PAPPL's main loop on a thread of its own.  A harness hands it one
// connection's bytes; PAPPL's own client loop reads them in the calling
// thread, as one of its client threads would, and the answer is read and
// dropped by a helper thread.
#ifndef VELDPRINT_FUZZ_SERVER_H
#define VELDPRINT_FUZZ_SERVER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <pappl/pappl.h>

namespace veldfuzz {

// Where a connection comes from.  Local: the server's own local socket, as
// the command line's sub-commands connect (root is an administrator
// there).  Loopback: TCP from 127.0.0.1, as a browser or ipptool on the
// same host.
enum class Peer { Local, Loopback };

// The printers the system has after each reset.
extern const char *const printer_names[2];

// The running system, started at the first call.
pappl_system_t *server();

// Sends `bytes` on a new connection from `peer`, closes the sending side
// and lets PAPPL serve the connection to its end.  Every "@SESSION@" in the
// bytes is first replaced by the connection's web form token (its CSRF
// token), which a client reads from any form page.  Returns what the server
// answered.
std::string serve(Peer peer, std::string bytes);

// Brings the system back to its state after start: jobs ended and waited
// for, subscriptions ended, printers other than the two removed, the two
// made again if deleted, resumed and enabled.  Each input starts from it.
void reset();

// Waits, up to `seconds`, for the printers to end their jobs (with
// `runnable_only`, the jobs that are not held or stopped).  False when one
// is still there.
bool wait_idle(int seconds, bool runnable_only = false);

// An IPP request as one HTTP POST to `resource`, with `document` after it.
std::string ipp_post(const std::string &resource, const std::string &ipp, const std::string &document = "");

// The binary form of a request.
std::string ipp_bytes(ipp_t *request);

}  // namespace veldfuzz

#endif
